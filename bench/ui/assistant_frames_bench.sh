#!/usr/bin/env bash
# How long the disenchant assistant holds the page with a full collection
# (7,898 kinds): runs ui/e2e/assistant_frames.measure.ts through the
# end-to-end runner (Xvfb, a window manager and a compositing manager, a
# loopback stand-in for the card art). One program has the whole collection
# and one a small collection (TARNWICK_ASSISTANT_SMALL_KINDS kinds, 200 by
# default). TARNWICK_ASSISTANT_ORDER picks how they run: "together" (the
# default) side by side, taking every step in turn, so both meet the
# machine's load of the same moment; "whole,small" or "small,whole" one
# program at a time in that order, the first ended before the second starts.
# It prints, per step a player takes (each strategy tab, the drawer's radar
# page and back, each key of a search typed one at a time), the longest gap
# between two animation frames, median and worst of TARNWICK_ASSISTANT_ROUNDS
# rounds of switches (3 by default) and of 16 keys
# (TARNWICK_ASSISTANT_KEY_ROUNDS times the word, 4 by default); a key's gap is
# taken from its press until the list its text filters is drawn, and over at
# least 0.8 s, so the work that follows the list counts. Budget: 100 ms for a
# switch, each page's first visit in the program's life included (printed
# apart), 50 ms for a keystroke, and each step of the whole collection within
# 1.5 times the small one's median gap. Each kind is saved with two normal
# copies (the safe plan lists the 787 Legendaries, the aggressive one every
# kind); TARNWICK_ASSISTANT_COPIES="3,1" saves three normal and one golden so
# both list every kind. TARNWICK_ASSISTANT_KINDS=N saves only N kinds in
# place of the whole collection. TARNWICK_MEASURE_LOAD=N runs N CPU-burning
# processes beside it. Expects a finished build, as the end-to-end runner
# does.
set -uo pipefail
cd "$(dirname "$0")/../.."
TARNWICK_E2E_MEASURE=1 exec bash tests/e2e/run_measure.sh assistant_frames '^\[assistant\]' 1200 "the assistant measurement"
