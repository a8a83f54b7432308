#!/usr/bin/env bash
# From an "hs-tracker-update" arriving to the in-match HUD laid out and
# painted, in the real program's web view: runs the HUD's end-to-end file (a
# real Power.log replayed into a stand-in game, under Xvfb with a window
# manager and a compositing manager) and prints its figures:
#   - the live path: each late-game snapshot from the core, to laid out and to
#     the end of the frame that paints it;
#   - the same snapshots replayed straight into the page, by phase;
#   - the frame pace with nothing changing, and the least any visible change
#     takes to reach the end of its frame (the floor under "painted").
# Expects a finished build, as the end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
TARNWICK_E2E_FILTER=hud bash tests/e2e/run_e2e.sh >"$log" 2>&1
status=$?
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^\[e2e\] (hs-tracker-update|HUD frame|any visible|[0-9]+ late-game)'
[ "$status" -eq 0 ] || { echo "the HUD end-to-end test failed; its output:" >&2; tail -n 60 "$log" >&2; }
exit "$status"
