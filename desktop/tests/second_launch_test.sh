#!/usr/bin/env bash
# A second launch of the real program on a private session bus reaches the first
# instance, hands over its link and ends; the first keeps running. Needs DISPLAY.
# Usage: second_launch_test.sh <path of vorn-sorvel>
set -euo pipefail
exe=$1
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY is not set"; exit 1; }

if [ -z "${VS_PRIVATE_BUS:-}" ]; then
  # Our own bus and keyring, so no other instance on the machine's bus can answer.
  exec env VS_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d)
first_pid=
cleanup() {
  if [ -n "$first_pid" ] && kill -0 "$first_pid" 2>/dev/null; then kill "$first_pid"; wait "$first_pid" || true; fi
  # The web process and the keyring may still be writing below $tmp for a moment.
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null || true; }
}
trap cleanup EXIT
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache HOME=$tmp/home
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME"
echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null

name_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.vornsorvel.app 2>/dev/null | grep -q true
}
wait_for() { # wait_for <seconds> <command...>
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
log_has() { grep -qF -- "$1" "$tmp/first.log"; }

# A link given at the first start is routed by the setup step.
"$exe" "vornsorvel://open?ticket_id=5" >"$tmp/first.log" 2>&1 &
first_pid=$!
wait_for 30 name_owned || { echo "first instance never took the bus name"; cat "$tmp/first.log"; exit 1; }
# The setup step registers the scheme with the desktop.
entry=$XDG_DATA_HOME/applications/com.vornsorvel.app-handler.desktop
wait_for 30 test -s "$entry" || { echo "scheme never registered"; cat "$tmp/first.log"; exit 1; }
kill -0 "$first_pid"
wait_for 10 log_has '[vorn-sorvel] open deep link ticket_id="5"' || { echo "launch URL not routed"; cat "$tmp/first.log"; exit 1; }
grep -q '^MimeType=x-scheme-handler/vornsorvel;' "$entry"
grep -q '^x-scheme-handler/vornsorvel=com.vornsorvel.app-handler.desktop' "$XDG_CONFIG_HOME/mimeapps.list"

start=$SECONDS
timeout 20 "$exe" "vornsorvel://open?ticket_id=9&code=SECRETCODE" >"$tmp/second.log" 2>&1 || {
  echo "second launch did not end cleanly"; cat "$tmp/second.log"; exit 1; }
echo "second launch ended after $((SECONDS - start)) s"
wait_for 10 log_has '[vorn-sorvel] open deep link ticket_id="9"' || { echo "link not routed"; cat "$tmp/first.log"; exit 1; }
log_has '[vorn-sorvel] single-instance argv=' 
if grep -q SECRETCODE "$tmp/first.log" "$tmp/second.log"; then echo "the query reached a log"; exit 1; fi

timeout 20 "$exe" >"$tmp/third.log" 2>&1
wait_for 10 bash -c "[ \$(grep -c 'single-instance argv=' '$tmp/first.log') -ge 2 ]"
kill -0 "$first_pid"   # still the one instance
# The automation mode never runs a second copy on the user's database: beside a running
# instance this build refuses to start, and hands nothing over.
auto_status=0
timeout 20 "$exe" --automation >"$tmp/automation.log" 2>&1 || auto_status=$?
[ "$auto_status" -eq 1 ] || { echo "the automation copy was not refused ($auto_status)"; cat "$tmp/automation.log"; exit 1; }
grep -qF -- "--automation refused" "$tmp/automation.log" || { echo "no refusal logged"; cat "$tmp/automation.log"; exit 1; }
kill -0 "$first_pid"
[ "$(grep -c 'single-instance argv=' "$tmp/first.log")" -eq 2 ] || { echo "automation copy reached the first instance"; exit 1; }

# SIGTERM takes the exit path: the window state is recorded, never as hidden.
kill -TERM "$first_pid"
wait "$first_pid" || true
first_pid=
state=$XDG_DATA_HOME/com.vornsorvel.app/.window-state.json
grep -q '"main":{"width":[1-9]' "$state" || { echo "window state not recorded"; cat "$state"; exit 1; }
grep -q '"visible":true' "$state"
# A scheme registration that fails is logged and start-up goes on.
rm -rf "$XDG_DATA_HOME/applications"; echo "not a folder" >"$XDG_DATA_HOME/applications"
"$exe" >"$tmp/again.log" 2>&1 &
first_pid=$!
again_has() { grep -qF -- "$1" "$tmp/again.log"; }
wait_for 30 again_has "failed to register deep-link scheme: " || { echo "no registration failure logged"; cat "$tmp/again.log"; exit 1; }
wait_for 30 name_owned
kill -0 "$first_pid"

sed 's/^/first instance: /' "$tmp/first.log" | grep 'vorn-sorvel\]' || true
echo "ok"
