#!/usr/bin/env bash
# Main screen at 10,000 tickets: palette typing and silent reload (bench/main_screen_bench.mjs),
# the real program under a virtual display with a private session bus and keyring.
# VS_BENCH_TICKETS sets the size (50000 for the large run); VS_BENCH_PROGRAM runs another
# build of the program, for a before/after pair on the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/window_bench.sh
run_window_bench main_screen bench/main_screen_bench.mjs
