#!/usr/bin/env bash
# What an update's download costs while a server holds it at 41 %: runs
# ui/e2e/update_download.measure.ts through the end-to-end runner (Xvfb, a
# window manager and a compositing manager, a loopback storage server) and
# prints the share of one core that all the program's processes used on the
# overview and on the gem, each without and with the held download (about
# 20 s per page, TARNWICK_IDLE_WINDOW_MS). Budget: with the download at most
# twice the same page without it, and under one core. TARNWICK_MEASURE_LOAD=N
# runs N CPU-burning processes beside it. Expects a finished build, as the
# end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
TARNWICK_E2E_MEASURE=1 TARNWICK_E2E_FILTER=update_download TARNWICK_E2E_TIMEOUT="${TARNWICK_E2E_TIMEOUT:-900}" \
  bash tests/e2e/run_e2e.sh >"$log" 2>&1
status=$?
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^\[download\]' | awk '!seen[$0]++'
[ "$status" -eq 0 ] || { echo "the download measurement failed; its output:" >&2; tail -n 60 "$log" >&2; }
exit "$status"
