#!/usr/bin/env bash
# Start-up of the real program on a private session bus that activates nothing: with no
# Secret Service it ends with 101 and says what is missing; while it waits on a Secret
# Service that never answers, SIGTERM and SIGINT still end it, with 143 and 130, as they do
# at any earlier point. Needs DISPLAY.
# Usage: startup_signals_test.sh <path of vorn-sorvel> <path of silent_secret_service>
set -euo pipefail
exe=$1 fake=$2
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY is not set"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VS_PRIVATE_BUS:-}" ]; then
  # No service folders: a name nobody owns stays unowned instead of being activated.
  exec env VS_PRIVATE_BUS=1 dbus-run-session --config-file="$here/fixtures/bus_without_services.conf" -- "$0" "$@"
fi
set -m  # background jobs keep the default handling of SIGINT

tmp=$(mktemp -d)
pids=()
cleanup() {
  # A job forked but not yet started holds a copy of this trap for a moment.
  [ "$BASHPID" -eq "$$" ] || return 0
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null || true; }
}
trap cleanup EXIT
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache HOME=$tmp/home NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME"
# Xvfb resets when its last client goes and refuses connections meanwhile; one idle
# client (a search that never finds its window) keeps it up while the copies come and go.
xdotool search --sync --name "vs-keeps-the-display-$$" >/dev/null 2>&1 &
pids+=($!)
sleep 0.3

wait_for() { # wait_for <seconds> <command...>
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
exe_path=$(readlink -f "$exe")
is_program() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$exe_path" ]; }
name_free() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.vornsorvel.app 2>/dev/null | grep -q false
}
# The bus may not yet have seen the last copy go; a copy started before that would hand
# over to it as a second launch instead of starting up.
start_app() {
  wait_for 10 name_free || { echo "the application name is still owned"; exit 1; }
  "$exe" >"$tmp/app.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  # A signal before the exec would reach the forked shell, not the program.
  wait_for 5 is_program "$pid" || { echo "the program did not start"; cat "$tmp/app.log"; exit 1; }
}
# Waits up to <seconds> for the program to end and checks its status.
expect_end() { # expect_end <pid> <status> <seconds> <what>
  local pid=$1 want=$2 limit=$3 what=$4 got=0
  if ! wait_for "$limit" gone "$pid"; then
    echo "$what: still running after ${limit} s"; cat "$tmp/app.log"; exit 1
  fi
  wait "$pid" || got=$?
  [ "$got" -eq "$want" ] || { echo "$what: status $got, expected $want"; cat "$tmp/app.log"; exit 1; }
  echo "$what: $got"
}

# No Secret Service at all.
status=0
timeout 60 "$exe" >"$tmp/app.log" 2>&1 || status=$?
[ "$status" -eq 101 ] || { echo "no Secret Service: status $status, expected 101"; cat "$tmp/app.log"; exit 1; }
grep -qF "No Secret Service answered on the session bus; start one (for example gnome-keyring) and try again." \
  "$tmp/app.log" || { echo "no Secret Service: the message does not say what is missing"; cat "$tmp/app.log"; exit 1; }
echo "no Secret Service: 101"

start_fake() {
  "$fake" >"$tmp/fake.log" 2>&1 &
  fake_pid=$!
  pids+=("$fake_pid")
  wait_for 10 grep -q owned "$tmp/fake.log" || { echo "the fake never owned its name"; cat "$tmp/fake.log"; exit 1; }
}
stop_fake() { kill -TERM "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; }

# While start-up waits on the Secret Service.
for pair in TERM:143 INT:130; do
  sig=${pair%%:*} want=${pair##*:}
  start_fake
  start_app
  wait_for 60 grep -q called "$tmp/fake.log" || { echo "the program never asked the Secret Service"; cat "$tmp/app.log"; exit 1; }
  sleep 0.5  # well inside the call
  kill -"$sig" "$pid" || true
  expect_end "$pid" "$want" 5 "SIG$sig while waiting on the Secret Service"
  stop_fake
done

# At earlier and later points of start-up, whichever step it has reached.
start_fake
for delay in 0 0.02 0.1 0.3 0.6 1 2; do
  for pair in TERM:143 INT:130; do
    sig=${pair%%:*} want=${pair##*:}
    start_app
    sleep "$delay"
    kill -"$sig" "$pid" || true  # a copy that already ended shows in its status
    expect_end "$pid" "$want" 5 "SIG$sig after ${delay} s"
  done
done
stop_fake
echo "ok"
