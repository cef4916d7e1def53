# Front door: `make run` starts the desktop program, `make test` runs every suite.
JOBS ?= $(shell nproc)
# `make test` builds the project's own code with warnings as errors; `make run` does not.
VS_WERROR ?= OFF
BUILD := build
NORMAL := $(BUILD)/normal
ASAN := $(BUILD)/asan
HOOKS := $(BUILD)/hooks
# npm writes a log of every run into ~/.npm; ours stay in the build tree.
export npm_config_logs_dir := $(abspath $(BUILD))/npm-logs

.PHONY: all deps build configure-normal build-normal build-asan build-hooks run test bench clean install-user

all: build

deps:
	scripts/install-deps

configure-normal: deps
	cmake -S . -B $(NORMAL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVS_WERROR=$(VS_WERROR)

build-normal: configure-normal
	cmake --build $(NORMAL) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVS_SANITIZE=ON -DVS_GUI=OFF -DVS_BENCH=OFF -DVS_WERROR=$(VS_WERROR)
	cmake --build $(ASAN) -j $(JOBS)

# The program as whole-program tests against the loopback fakes need it: outside
# addresses from the environment (never in build/normal, which `make run` starts).
build-hooks: deps
	cmake -S . -B $(HOOKS) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SORVEL_TEST_HOOKS=ON -DVS_BENCH=OFF -DVS_WERROR=$(VS_WERROR) \
	  -DVORN_SORVEL_ATLASSIAN_OAUTH_CLIENT_ID=atlassian-test-client \
	  -DVS_LINEAR_OAUTH_CLIENT_ID=linear-test-client -DVS_GITHUB_OAUTH_CLIENT_ID=github-test-client
	cmake --build $(HOOKS) -j $(JOBS) --target vorn-sorvel vorn-sorvel-fakes

build: build-normal

# Only the two programs, not every test binary.
run: configure-normal
	cmake --build $(NORMAL) -j $(JOBS) --target vorn-sorvel vorn-sorvel-mcp
	scripts/run

test: VS_WERROR = ON
test: build-normal build-asan build-hooks
	JOBS=$(JOBS) scripts/test

bench: build-normal
	scripts/bench

# A user install of the normal build (the only copy the updater updates): scripts/install-user.
install-user: configure-normal
	cmake --build $(NORMAL) -j $(JOBS) --target vorn-sorvel vorn-sorvel-mcp
	scripts/install-user $(NORMAL)

clean:
	rm -rf $(BUILD)
