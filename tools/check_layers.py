#!/usr/bin/env python3
"""Checks that every module under src/ includes only modules earlier in the
order below (and itself). A module that needs to call "up" offers a hook that
src/lib registers at setup instead of including the module above it.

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
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    rank = {name: i for i, name in enumerate(ORDER)}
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
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} include(s) against the module order")
        return 1
    print("layer check: every include follows the module order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
