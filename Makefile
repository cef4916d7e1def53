# Front door: `make run` starts the desktop program, `make test` runs every suite.
JOBS ?= $(shell nproc)
BUILD := build
NORMAL := $(BUILD)/normal
ASAN := $(BUILD)/asan

.PHONY: all deps build build-normal build-asan run test bench clean

all: build

deps:
	scripts/install-deps

build-normal: deps
	cmake -S . -B $(NORMAL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(NORMAL) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVS_SANITIZE=ON -DVS_GUI=OFF -DVS_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)

build: build-normal

run: build-normal
	scripts/run

test: build-normal build-asan
	scripts/test

bench: build-normal
	scripts/bench

clean:
	rm -rf $(BUILD)
