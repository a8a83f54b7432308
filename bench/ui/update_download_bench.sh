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
TARNWICK_E2E_MEASURE=1 exec bash tests/e2e/run_measure.sh update_download '^\[download\]' 900 "the download measurement"
