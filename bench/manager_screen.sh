#!/usr/bin/env bash
# The manager screen at 50,000 tickets (bench/manager_screen_bench.mjs): the real program
# under a virtual display with a private session bus and keyring. VS_BENCH_TICKETS sets the
# size; VS_BENCH_PROGRAM runs another build of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VS_BENCH_BUILD:-build/normal}
program=${VS_BENCH_PROGRAM:-$(pwd)/$build/desktop/vorn-sorvel}
if [ ! -x "$program" ] || [ ! -d e2e/node_modules ]; then
  echo "manager_screen: build $build and install e2e/ first (make bench builds it)" >&2
  exit 1
fi
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT
XDG_DATA_HOME="$keyring" NO_AT_BRIDGE=1 VS_APP_BINARY="$program" xvfb-run -a -s "-screen 0 1280x1000x24 -nolisten tcp" \
  dbus-run-session -- sh -c '
    echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    node --test --test-reporter=spec bench/manager_screen_bench.mjs' 2>&1 |
  grep -v -E "fd limit|dbus-daemon|SpiRegistry|^\[vorn-sorvel\]|deep-link|Gcr-WARNING|^$|ERROR webdriver"
