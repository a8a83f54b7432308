#!/usr/bin/env bash
# The game status and the placing commands of window "main" as the page
# sees them, with healthy game lookups beside a stand-in game: runs
# ui/e2e/lookup_latency.measure.ts through the end-to-end runner and prints
# each command's p50 and p90 page round trip. With TARNWICK_COMPARE_BINARY
# naming another build's program (its page built alongside it), that build
# is measured in turn in the same minutes and the ratio of the p50s printed;
# budget: each placing command's p50 at most 1.1 times the other build's.
# TARNWICK_MEASURE_LOAD=16 measures beside 16 CPU-burning processes.
# Expects a finished build, as the end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
TARNWICK_E2E_MEASURE=1 exec bash tests/e2e/run_measure.sh lookup_latency '^\[lookup\]' 1800 "the lookup measurement"
