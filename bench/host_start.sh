#!/usr/bin/env bash
# Cold start to the first painted page (median of runs), how long the window shows blank
# before the page is painted, and idle memory of vorn-sorvel plus its WebKit processes
# (PSS: goal <= 190 MB in all, program private <= 40 MB), with the PSS by library group.
# Runs under a virtual display with a private session bus and keyring, each start with a
# fresh data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VS_BENCH_BUILD:-build/normal}
probe=$build/bench/vs_host_start_probe
program=$(pwd)/$build/desktop/vorn-sorvel
runs=${VS_BENCH_RUNS:-5}
if [ ! -x "$probe" ] || [ ! -x "$program" ]; then
  echo "host_start: build $build first (make bench builds it)" >&2
  exit 1
fi
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT
XDG_DATA_HOME="$keyring" NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1000x24 -nolisten tcp" \
  dbus-run-session -- sh -c '
    echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$0" "$1" "$2"' "$probe" "$program" "$runs" 2>&1 | grep -v -E "fd limit|dbus-daemon|SpiRegistry|^\[vorn-sorvel\]|deep-link"
