# Front door: `make run` starts the desktop program, `make test` runs every suite.
JOBS ?= $(shell nproc)
BUILD := build
NORMAL := $(BUILD)/normal
ASAN := $(BUILD)/asan
HOOKS := $(BUILD)/hooks

.PHONY: all deps build build-normal build-asan build-hooks run test bench clean

all: build

deps:
	scripts/install-deps

build-normal: deps
	cmake -S . -B $(NORMAL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(NORMAL) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVS_SANITIZE=ON -DVS_GUI=OFF -DVS_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)

# The program as whole-program tests against the loopback fakes need it: outside
# addresses from the environment (never in build/normal, which `make run` starts).
build-hooks: deps
	cmake -S . -B $(HOOKS) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SORVEL_TEST_HOOKS=ON -DVS_BENCH=OFF \
	  -DVORN_SORVEL_ATLASSIAN_OAUTH_CLIENT_ID=atlassian-test-client
	cmake --build $(HOOKS) -j $(JOBS) --target vorn-sorvel vorn-sorvel-fakes

build: build-normal

run: build-normal
	scripts/run

test: build-normal build-asan build-hooks
	scripts/test

bench: build-normal
	scripts/bench

clean:
	rm -rf $(BUILD)
