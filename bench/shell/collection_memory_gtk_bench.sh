#!/usr/bin/env bash
# The core's memory after the collection pages' commands with a whole
# collection, in the real GTK window: runs ui/e2e/collection_memory.measure.ts
# through the end-to-end runner (Xvfb, a window manager and a compositing
# manager) and prints the program's PSS once the page holds the saved
# collection, after each of TARNWICK_MEMORY_ROUNDS rounds (12 by default) of
# evaluate_safe, evaluate_aggressive, get_pack_advisor_data and
# get_nerf_radar_data, and five seconds after the last, with the whole list
# in every call and as the pages send it. Budget: five seconds after the last
# round at most 20 MB above where it stood before the first, both ways. The
# headless figures are build/bench/collection/collection_memory_bench's.
# Expects a finished build, as the end-to-end runner does (TARNWICK_BINARY
# measures another build's program).
set -uo pipefail
cd "$(dirname "$0")/../.."
TARNWICK_E2E_MEASURE=1 exec bash tests/e2e/run_measure.sh collection_memory '^\[collection-memory\]' 900 "the window's collection memory measurement"
