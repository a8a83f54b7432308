#!/usr/bin/env bash
# Runs one end-to-end file through tests/e2e/run_e2e.sh for a benchmark of
# bench/ and prints only its figures; when the run fails, the end of its
# output follows on standard error. The caller sets what the file reads
# (TARNWICK_E2E_MEASURE=1 for a measurement of ui/e2e/*.measure.ts).
#
#   run_measure.sh FILE_STEM LINE_PATTERN DEFAULT_TIMEOUT_SECONDS WHAT
#
# FILE_STEM picks the file (TARNWICK_E2E_FILTER); the lines of its output
# that match the extended pattern LINE_PATTERN are its figures, each printed
# once; WHAT names it in the failure's message. TARNWICK_E2E_TIMEOUT, when
# set, overrides the default bound.
set -uo pipefail
if [ "$#" -ne 4 ]; then
  echo "usage: $0 FILE_STEM LINE_PATTERN DEFAULT_TIMEOUT_SECONDS WHAT" >&2
  exit 2
fi
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
TARNWICK_E2E_FILTER="$1" TARNWICK_E2E_TIMEOUT="${TARNWICK_E2E_TIMEOUT:-$3}" bash tests/e2e/run_e2e.sh >"$log" 2>&1
status=$?
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "$2" | awk '!seen[$0]++'
[ "$status" -eq 0 ] || { echo "$4 failed; its output:" >&2; tail -n 60 "$log" >&2; }
exit "$status"
