#!/usr/bin/env bash
# The launcher bridge benchmark needs a Secret Service: a private session bus with an
# unlocked gnome-keyring of its own, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/normal/bench/vs_bridge_bench
[ -x "$bin" ] || { echo "build $bin first (make build-normal)"; exit 1; }
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT
XDG_DATA_HOME=$keyring dbus-run-session -- sh -c 'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0"' "$bin"
