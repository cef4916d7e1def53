#!/bin/sh
# Runs the program given in VS_E2E_REAL_BINARY with this script's arguments and writes its
# exit status to VS_E2E_EXIT_FILE, so a test sees how the program ended.
"$VS_E2E_REAL_BINARY" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
echo "$status" > "$VS_E2E_EXIT_FILE.tmp" && mv "$VS_E2E_EXIT_FILE.tmp" "$VS_E2E_EXIT_FILE"
exit "$status"
