#!/usr/bin/env python3
"""Turns community card-data dumps into the built-in card database.

Run by hand when new dumps arrive (see README.md for the field mapping):

    python3 tools/cards/convert_cards.py ../shared/data/cards data/card_metadata.json

The input folder may hold any number of dumps named
``<anything>-<build>.<locale>.<anything>.json`` for the locales enUS and zhCN
(for example ``hsjson-240397.enUS.cards.collectible.json`` or a full
``hsjson-250000.zhCN.cards.json``). Every dump of a locale is read, in
ascending build order, and a later record of the same id replaces an earlier
one, so a full dump added beside the collectible one simply widens the output.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pool_rules  # noqa: E402

# The sets whose cards are in Standard for the data built here.
STANDARD_SETS = frozenset({
    "CORE", "ISLAND_VACATION", "THE_LOST_CITY", "EMERALD_DREAM", "WHIZBANGS_WORKSHOP",
    "SPACE", "TIME_TRAVEL", "ESCAPEFROM_VIOLET_HOLD", "CATACLYSM", "BE",
})

# Collectible sets whose cards every player is given (never crafted).
GIVEN_SETS = frozenset({"CORE", "BASIC"})

RARITIES = {"COMMON": "Common", "RARE": "Rare", "EPIC": "Epic", "LEGENDARY": "Legendary"}

DUMP_NAME = re.compile(r"-(\d+)\.(enUS|zhCN)\..*json$")


def find_dumps(folder):
    """Dump paths per locale, oldest build first."""
    found = {"enUS": [], "zhCN": []}
    for name in sorted(os.listdir(folder)):
        match = DUMP_NAME.search(name)
        if match:
            found[match.group(2)].append((int(match.group(1)), name, os.path.join(folder, name)))
    for locale, dumps in found.items():
        if not dumps:
            raise SystemExit(f"no {locale} dump in {folder}")
        dumps.sort()
    return {locale: [path for _, _, path in dumps] for locale, dumps in found.items()}


def load_cards(paths):
    """Card id -> dump record over all dumps of one locale."""
    cards = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for card in json.load(f):
                cards[card["id"]] = card
    return cards


def class_name(game_class):
    """NEUTRAL -> Neutral, DEMONHUNTER -> Demonhunter."""
    return game_class[:1].upper() + game_class[1:].lower()


def earned_not_crafted(how_to_earn):
    """A how-to-earn text that names a way other than crafting."""
    return bool(how_to_earn) and "craft" not in how_to_earn.lower()


def card_record(card_id, en, zh):
    """One built-in record from the English and Chinese dump records."""
    base = en or zh
    name_en = (en or {}).get("name") or (zh or {}).get("name") or card_id
    name_zh = (zh or {}).get("name") or name_en
    collectible = bool(base.get("collectible", False))
    kind = base.get("type", "")
    game_rarity = base.get("rarity", "")
    card_set = base.get("set", "")
    classes = base.get("classes") or []

    if base.get("cardClass"):
        card_class = class_name(base["cardClass"])
    elif classes:
        card_class = class_name(classes[0])
    else:
        card_class = "Neutral"

    record = {
        "n": name_zh,
        "e": name_en,
        "c": int(base.get("cost", 0)),
        "r": RARITIES.get(game_rarity, "Common"),
        "k": card_class,
        "s": card_set in STANDARD_SETS,
        "set": card_set,
        "dbf": int(base.get("dbfId", 0)),
    }

    earn_normal = earned_not_crafted((en or {}).get("howToEarn"))
    earn_golden = earned_not_crafted((en or {}).get("howToEarnGolden"))
    if not collectible or game_rarity == "FREE" or card_set in GIVEN_SETS:
        record["free"] = True
    if collectible and earn_normal:
        record["hn"] = True
    if collectible and earn_golden:
        record["hg"] = True
    if collectible and earn_normal and earn_golden:
        record["hc"] = True

    if "text" in (en or {}) or "text" in (zh or {}):
        record["text"] = (zh or {}).get("text", "")
        record["text_en"] = (en or {}).get("text", "")
    record["kind"] = kind
    record["collectible"] = collectible

    if kind == "MINION":
        races = base.get("races") or ([base["race"]] if base.get("race") else [])
        record["races"] = list(races)
        record["mechanics"] = list(base.get("mechanics") or [])
        record["rune_count"] = sum(int(v) for v in (base.get("runeCost") or {}).values())

    rules = pool_rules.derive(record.get("text_en", ""), record.get("text", ""), kind)
    if rules:
        record["summon_pools"] = rules
    if len(classes) >= 2:
        record["classes"] = [class_name(c) for c in classes]
    return record


def build_database(folder):
    """Card id -> record, ordered as written: collectible first, then the
    others, each group by id ignoring case."""
    dumps = find_dumps(folder)
    en_cards = load_cards(dumps["enUS"])
    zh_cards = load_cards(dumps["zhCN"])
    records = {}
    for card_id in set(en_cards) | set(zh_cards):
        records[card_id] = card_record(card_id, en_cards.get(card_id), zh_cards.get(card_id))

    def order(card_id):
        return (not records[card_id]["collectible"], card_id.lower(), card_id)

    return {card_id: records[card_id] for card_id in sorted(records, key=order)}


def render(database):
    return json.dumps(database, ensure_ascii=False, indent=2) + "\n"


def uncraftable_lists(database):
    """The built-in uncraftable-card list: the collectible cards whose normal
    (golden) copy cannot be crafted, because every player is given the card
    (free) or the dumps name a way to earn that copy other than crafting."""
    normal, golden = [], []
    for card_id, record in database.items():
        if not record["collectible"]:
            continue
        if record.get("free") or record.get("hn"):
            normal.append(card_id)
        if record.get("free") or record.get("hg"):
            golden.append(card_id)
    return {"normal_uncraftable": sorted(normal, key=lambda i: i.encode()),
            "golden_uncraftable": sorted(golden, key=lambda i: i.encode())}


def render_uncraftable(lists):
    """Two lists, two-space indentation, one id a line, no final line break."""
    return json.dumps(lists, ensure_ascii=False, indent=2)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dump_folder", help="folder holding the enUS and zhCN dumps")
    parser.add_argument("output", help="where to write the built-in database ('-' for stdout)")
    parser.add_argument("--uncraftable", metavar="PATH",
                        help="also write the built-in uncraftable-card list there")
    args = parser.parse_args(argv)
    database = build_database(args.dump_folder)
    if args.uncraftable:
        with open(args.uncraftable, "w", encoding="utf-8", newline="\n") as f:
            f.write(render_uncraftable(uncraftable_lists(database)))
    text = render(database)
    if args.output == "-":
        sys.stdout.write(text)
    else:
        with open(args.output, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
