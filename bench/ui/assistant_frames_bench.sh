#!/usr/bin/env bash
# How long the disenchant assistant holds the page with a full collection
# (7,898 kinds): runs ui/e2e/assistant_frames.measure.ts through the
# end-to-end runner (Xvfb, a window manager and a compositing manager) and
# prints, per step a player takes (each strategy tab, the drawer's radar page
# and back, typing a search), the longest gap between two animation frames,
# median and worst of TARNWICK_ASSISTANT_ROUNDS rounds (3 by default), and how
# far the search's answer came behind the last key. Budget: 100 ms for a
# switch, each page's first visit in the program's life included (printed
# apart), and 50 ms for a keystroke. TARNWICK_ASSISTANT_KINDS=N saves only N kinds,
# for a comparison with a small collection. TARNWICK_MEASURE_LOAD=N runs N CPU-burning
# processes beside it. Expects a finished build, as the end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
TARNWICK_E2E_MEASURE=1 TARNWICK_E2E_FILTER=assistant_frames TARNWICK_E2E_TIMEOUT="${TARNWICK_E2E_TIMEOUT:-1200}" \
  bash tests/e2e/run_e2e.sh >"$log" 2>&1
status=$?
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^\[assistant\]' | awk '!seen[$0]++'
[ "$status" -eq 0 ] || { echo "the assistant measurement failed; its output:" >&2; tail -n 60 "$log" >&2; }
exit "$status"
