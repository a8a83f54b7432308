#!/usr/bin/env python3
"""Checks that every module under src/ includes only modules earlier in the
order below (and itself). A module that needs to call "up" offers a hook that
src/lib registers at setup instead of including the module above it.

Inside src/tracker the same rule holds between the folders listed in
TRACKER_ORDER, lowest first: state, parser, snapshot, decks, matches,
log_watcher. A file at the tracker's top (its commands) may include any of
them. The state tells that a game is over through a closer that the log
readers install (the match folder's finalize_match), rather than by
including the match folder.

Prints each offending include as path:line: include, and exits 1 when there
is any.
"""
import pathlib
import re
import sys

ORDER = [
    "base", "json", "http", "shell", "telemetry", "client_events", "card_db", "card_data",
    "card_pool", "image_cache", "game", "scanner_runner", "collection", "tracker",
    "disenchant", "overlay", "desktop_preview", "pack_advisor", "refund_radar",
    "reports", "updater", "lib",
]
# The tracker's folders, lowest first. The parser updates the game state, so
# the state (with the tag vocabulary, the line tokens, the block records and
# the plain record of a finished match) is below the parser; the snapshot
# reads the state; the deck matcher reads snapshots and the log's time stamps;
# the match history turns an ended game into a record with the snapshot's card
# lists; the log readers (the live watcher and the import of past logs) drive
# the parser and hand finished games to the match history.
TRACKER_ORDER = ["state", "parser", "snapshot", "decks", "matches", "log_watcher"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def tracker_fault(parts, target, tracker_rank):
    """The fault of one include between two tracker folders, or None."""
    if len(parts) < 2:
        return None  # a file at the tracker's top (its commands) may include any folder
    folder = parts[0]
    target_parts = target.split("/")
    if len(target_parts) < 3:
        return None
    other = target_parts[1]
    if folder not in tracker_rank or other not in tracker_rank or other == folder:
        return None
    if tracker_rank[other] > tracker_rank[folder]:
        return f"tracker/{folder} includes {target}"
    return None


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    rank = {name: i for i, name in enumerate(ORDER)}
    tracker_rank = {name: i for i, name in enumerate(TRACKER_ORDER)}
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h", ".in"} or not path.is_file():
            continue
        module = path.relative_to(root).parts[0]
        if module not in rank:
            faults.append(f"{path.relative_to(root.parent)}: module '{module}' is not in the layer order")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if "/" not in target:
                continue
            other = target.split("/", 1)[0]
            if other not in rank:
                continue  # not one of ours (a generated or third-party header)
            if rank[other] > rank[module]:
                faults.append(f"{path.relative_to(root.parent)}:{number}: {module} includes {target}")
            elif module == other == "tracker":
                fault = tracker_fault(path.relative_to(root / "tracker").parts, target, tracker_rank)
                if fault:
                    faults.append(f"{path.relative_to(root.parent)}:{number}: {fault}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} include(s) against the module order")
        return 1
    print("layer check: every include follows the module order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
