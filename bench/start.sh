#!/usr/bin/env bash
# Start at 10,000 tickets (bench/start_bench.mjs): launch to the ticket list painted, and the
# window shown to its first paint beside MiniBrowser's, the real program under a virtual
# display with a private session bus and keyring. VS_BENCH_TICKETS sets the size;
# VS_BENCH_PROGRAM runs another build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/window_bench.sh
export VS_START_PROBE=$(pwd)/$build/bench/vs_host_start_probe
export VS_START_PEER=/usr/lib/$(gcc -print-multiarch)/webkit2gtk-4.1/MiniBrowser
if [ ! -x "$VS_START_PROBE" ]; then
  echo "start: build $build first (make bench builds it)" >&2
  exit 1
fi
if [ ! -x "$VS_START_PEER" ]; then
  echo "start: MiniBrowser not found at $VS_START_PEER (Debian's libwebkit2gtk-4.1-0 ships it)" >&2
  exit 1
fi
run_window_bench start bench/start_bench.mjs
