#!/usr/bin/env bash
# The main thread's share of each full-collection command (evaluate_safe,
# evaluate_aggressive, get_pack_advisor_data, get_nerf_radar_data) in the
# real GTK window with a saved collection of about 2 MB: runs
# ui/e2e/full_collection.measure.ts through the end-to-end runner (Xvfb, a
# window manager and a compositing manager) and prints, per command, the
# main loop's work between the page's call and its answer (median and worst
# of TARNWICK_FULL_COLLECTION_RUNS runs, 9 by default) and the longest single
# stretch of it, for the whole collection as the page sends it (the list held
# under its key, a plan named by its digest), for a small collection
# (TARNWICK_SMALL_KINDS kinds, 100 by default) and for the whole list sent
# with every call, with the whole-against-small ratios. get_app_version is
# the harness's own share for comparison. TARNWICK_MEASURE_LOAD=N runs N
# CPU-burning processes beside it. Budget: under 16 ms per command, and the
# whole collection within 1.5 times the small one's processor time (or 1 ms
# of it). The in-process figures of the same commands (no window, no saved
# collection) are command_bench's. Expects a finished build, as the
# end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
TARNWICK_E2E_MEASURE=1 exec bash tests/e2e/run_measure.sh full_collection '^\[full-collection\]' 900 "the full-collection measurement"
