#!/usr/bin/env bash
# How long the disenchant assistant holds the page with a full collection
# (7,898 kinds): runs ui/e2e/assistant_frames.measure.ts through the
# end-to-end runner (Xvfb, a window manager and a compositing manager) and
# prints, per step a player takes (each strategy tab, the drawer's radar page
# and back, typing a search), the longest gap between two animation frames,
# median and worst of TARNWICK_ASSISTANT_ROUNDS rounds (3 by default), and how
# far the search's answer came behind the last key. Budget: 100 ms for a
# switch, each page's first visit in the program's life included (printed
# apart), and 50 ms for a keystroke. The same steps are taken first with a
# small collection (TARNWICK_ASSISTANT_SMALL_KINDS kinds, 200 by default),
# each collection in a program of its own, and each step of the whole one
# must stay within 1.5 times the small one's median gap;
# TARNWICK_ASSISTANT_TURNS=N lets the two take N turns each, their figures
# pooled, for a machine whose load drifts. TARNWICK_ASSISTANT_KINDS=N saves
# only N kinds in place of the whole collection. TARNWICK_MEASURE_LOAD=N runs
# N CPU-burning processes beside it. Expects a finished build, as the
# end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
TARNWICK_E2E_MEASURE=1 exec bash tests/e2e/run_measure.sh assistant_frames '^\[assistant\]' 1200 "the assistant measurement"
