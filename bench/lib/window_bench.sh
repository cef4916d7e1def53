# Sourced by the screen benches: runs a node bench file on the real program under a virtual
# display with a private session bus and an unlocked keyring. The caller is in the
# repository's root; VS_BENCH_BUILD names the tree, VS_BENCH_PROGRAM another build of the
# program (for a before/after pair on the same machine).
build=${VS_BENCH_BUILD:-build/normal}
program=${VS_BENCH_PROGRAM:-$(pwd)/$build/desktop/vorn-sorvel}

# run_window_bench NAME FILE: the variables the file reads are exported by the caller.
run_window_bench() {
  local name=$1 file=$2
  if [ ! -x "$program" ] || [ ! -d e2e/node_modules ]; then
    echo "$name: build $build and install e2e/ first (make bench builds it)" >&2
    return 1
  fi
  keyring=$(mktemp -d)
  trap 'rm -rf "$keyring"' EXIT
  XDG_DATA_HOME="$keyring" NO_AT_BRIDGE=1 VS_APP_BINARY="$program" BENCH_FILE="$file" \
    xvfb-run -a -s "-screen 0 1280x1000x24 -nolisten tcp" \
    dbus-run-session -- sh -c '
      echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      node --test --test-reporter=spec "$BENCH_FILE"' 2>&1 |
    grep -v -E "fd limit|dbus-daemon|SpiRegistry|^\[vorn-sorvel\]|deep-link|Gcr-WARNING|^$|ERROR webdriver"
}
