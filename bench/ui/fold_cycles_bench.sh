#!/usr/bin/env bash
# Folds and unfolds of the main window beside a stand-in game as a player
# makes them (the page's title clicked, Escape or the fold button, the gem
# clicked, one click into the game), many times on a loaded machine: runs the
# main window's end-to-end file with 40 cycles each way
# (TARNWICK_FOLD_CYCLES), 12 busy processes (TARNWICK_FOLD_LOAD) and 16 loops
# that start a program over and over (TARNWICK_FOLD_SPAWNING_LOAD) beside
# them, and prints how often an unfold left the window stuck away from the
# dashboard's size and place, how often the window lost a floating setting
# (above others, off the taskbar and pager, on every workspace) and how often
# a click into the game covered it. All three must be 0; the test command
# runs fewer cycles under the same load.
# Expects a finished build, as the end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
TARNWICK_FOLD_CYCLES="${TARNWICK_FOLD_CYCLES:-40}" TARNWICK_FOLD_LOAD="${TARNWICK_FOLD_LOAD:-12}" \
  TARNWICK_FOLD_SPAWNING_LOAD="${TARNWICK_FOLD_SPAWNING_LOAD:-16}" \
  exec bash tests/e2e/run_measure.sh mainwindow '^\[e2e\] [0-9]+ folds and unfolds' 2400 "the fold cycles"
