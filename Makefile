# Front door: `make run` starts the desktop program, `make test` runs every suite.
JOBS ?= $(shell nproc)
BUILD := build
NORMAL := $(BUILD)/normal
ASAN := $(BUILD)/asan
# npm writes a log of every run into ~/.npm; ours stay in the build tree.
export npm_config_logs_dir := $(abspath $(BUILD))/npm-logs

.PHONY: all deps build configure-normal build-normal build-asan run test bench clean

all: build

deps:
	scripts/install-deps

configure-normal: deps
	cmake -S . -B $(NORMAL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build-normal: configure-normal
	cmake --build $(NORMAL) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVS_SANITIZE=ON -DVS_GUI=OFF -DVS_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)

build: build-normal

# Only the two programs, not every test binary.
run: configure-normal
	cmake --build $(NORMAL) -j $(JOBS) --target vorn-sorvel vorn-sorvel-mcp
	scripts/run

test: build-normal build-asan
	scripts/test

bench: build-normal
	scripts/bench

clean:
	rm -rf $(BUILD)
