#!/usr/bin/env bash
# Start at 10,000 tickets (bench/start_bench.mjs): launch to the ticket list painted, and the
# window shown to its first paint beside MiniBrowser's, the real program under a virtual
# display with a private session bus and keyring. VS_BENCH_TICKETS sets the size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VS_BENCH_BUILD:-build/normal}
program=${VS_BENCH_PROGRAM:-$(pwd)/$build/desktop/vorn-sorvel}
probe=$(pwd)/$build/bench/vs_host_start_probe
peer=/usr/lib/$(gcc -print-multiarch)/webkit2gtk-4.1/MiniBrowser
if [ ! -x "$program" ] || [ ! -x "$probe" ] || [ ! -d e2e/node_modules ]; then
  echo "start: build $build and install e2e/ first (make bench builds it)" >&2
  exit 1
fi
[ -x "$peer" ] || { echo "start: MiniBrowser not found at $peer (Debian's libwebkit2gtk-4.1-0 ships it)" >&2; exit 1; }
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT
XDG_DATA_HOME="$keyring" NO_AT_BRIDGE=1 VS_APP_BINARY="$program" VS_START_PROBE="$probe" VS_START_PEER="$peer" \
  xvfb-run -a -s "-screen 0 1280x1000x24 -nolisten tcp" \
  dbus-run-session -- sh -c '
    echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    node --test --test-reporter=spec bench/start_bench.mjs' 2>&1 |
  grep -v -E "fd limit|dbus-daemon|SpiRegistry|^\[vorn-sorvel\]|deep-link|Gcr-WARNING|^$|ERROR webdriver"
