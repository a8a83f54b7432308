#!/usr/bin/env bash
# Reruns the hand-run generators on their committed inputs and fails when
# the result differs from the committed output, so a hand edit of generated
# data or a converter change without a rerun cannot slip through.
#
# The card dumps live beside the checkout in ../shared/data/cards; set
# TARNWICK_SHARED_DIR to use another shared folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
shared="${TARNWICK_SHARED_DIR:-$root/../shared}"
dumps="$shared/data/cards"
committed="$root/data/card_metadata.json"

# A checkout without the shared folder beside it has no inputs to rerun the
# generators on; the committed output is then all there is, and the check
# says so instead of failing the run.
if [ ! -d "$dumps" ]; then
  echo "check_generated: skipped, card dumps not found in $dumps (set TARNWICK_SHARED_DIR)"
  exit 0
fi

fresh="$(mktemp)"
fresh_uncraftable="$(mktemp)"
trap 'rm -f "$fresh" "$fresh_uncraftable"' EXIT
python3 "$root/tools/cards/convert_cards.py" "$dumps" "$fresh" --uncraftable "$fresh_uncraftable"
committed_uncraftable="$root/data/uncraftable_cards.json"
if ! cmp -s "$fresh_uncraftable" "$committed_uncraftable"; then
  echo "check_generated: data/uncraftable_cards.json differs from the converter's output;" >&2
  echo "rerun: python3 tools/cards/convert_cards.py $dumps data/card_metadata.json --uncraftable data/uncraftable_cards.json" >&2
  exit 1
fi

if ! cmp -s "$fresh" "$committed"; then
  echo "check_generated: data/card_metadata.json differs from the converter's output;" >&2
  echo "rerun: python3 tools/cards/convert_cards.py $dumps data/card_metadata.json" >&2
  diff -u "$committed" "$fresh" | head -40 >&2 || true
  exit 1
fi
echo "check_generated: data/card_metadata.json and data/uncraftable_cards.json are up to date"
