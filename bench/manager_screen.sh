#!/usr/bin/env bash
# The manager screen's front-end figures (web/src/features/manager/bench), with their goals.
set -euo pipefail
cd "$(dirname "$0")/../web"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
VS_MANAGER_BENCH_OUT=$out npx vitest bench --run src/features/manager/bench >/dev/null 2>&1 || echo "manager screen benchmark failed"
cat "$out"
