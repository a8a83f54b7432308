#!/usr/bin/env bash
# Idle CPU of the program's pages, side by side in one run: the dashboard
# overview, the gem, the match HUD with its turn timer running and run out,
# each beside the deck picker's HUD (where nothing moves). Runs
# ui/e2e/idle_cpu.measure.ts through the end-to-end runner (Xvfb, a window
# manager and a compositing manager, a stand-in game replaying a real log)
# and prints its figures: the share of one core that all the program's
# processes used over about 30 s per page. Budget: each page at most twice the
# deck picker HUD's share, the gem at most the HUD's own.
# Expects a finished build, as the end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
TARNWICK_E2E_MEASURE=1 exec bash tests/e2e/run_measure.sh idle_cpu '^\[idle\]' 1200 "the idle measurement"
