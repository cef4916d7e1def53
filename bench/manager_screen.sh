#!/usr/bin/env bash
# The manager screen at 50,000 tickets (bench/manager_screen_bench.mjs): the real program
# under a virtual display with a private session bus and keyring. VS_BENCH_TICKETS sets the
# size; VS_BENCH_PROGRAM runs another build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/window_bench.sh
run_window_bench manager_screen bench/manager_screen_bench.mjs
