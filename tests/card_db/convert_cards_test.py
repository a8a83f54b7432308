#!/usr/bin/env python3
"""The card converter's field mapping, record order and output form, on small
dumps written to a temporary folder: a collectible dump and a later full dump
with tokens, in two locales, the way a fuller dump will arrive."""

import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TARNWICK_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "cards"))

import convert_cards  # noqa: E402

COLLECTIBLE_EN = [
    {"id": "b_minion", "dbfId": 2, "name": "Bee", "cost": 2, "rarity": "RARE", "cardClass": "DEMONHUNTER",
     "set": "CORE", "type": "MINION", "collectible": True, "races": ["BEAST", "UNDEAD"],
     "mechanics": ["TAUNT"], "runeCost": {"blood": 1, "frost": 0, "unholy": 2}, "text": "<b>Taunt</b>\nHi / there",
     "howToEarn": "Unlocked with Demon Hunter class.", "howToEarnGolden": "Obtained by crafting."},
    {"id": "A_spell", "dbfId": 1, "name": "Ay", "rarity": "FREE", "cardClass": "MAGE", "set": "LEGACY",
     "type": "SPELL", "collectible": True, "text": "Discover a spell."},
    {"id": "C_dual", "dbfId": 3, "name": "Sea", "cost": 5, "rarity": "LEGENDARY", "set": "TIME_TRAVEL",
     "type": "MINION", "collectible": True, "race": "DRAGON", "classes": ["DRUID", "PALADIN"],
     "howToEarn": "Unlocked in the Opera, in One Night in Karazhan.",
     "howToEarnGolden": "Earnable on the <i>TITANS</i> Reward Track."},
]
COLLECTIBLE_ZH = [
    {"id": "b_minion", "dbfId": 2, "name": "蜜蜂", "text": "<b>嘲讽</b>\n你好"},
    {"id": "A_spell", "dbfId": 1, "name": "诶", "text": "发现一张法术牌。"},
    {"id": "C_dual", "dbfId": 3, "name": "海"},
]
# A later build: every card, tokens included; one card changed.
FULL_EN = COLLECTIBLE_EN[:2] + [
    dict(COLLECTIBLE_EN[2], cost=6),
    {"id": "a_token", "dbfId": 4, "name": "Tok", "cardClass": "NEUTRAL", "set": "CORE", "type": "MINION",
     "cost": 1, "mechanics": []},
    {"id": "Z_power", "dbfId": 5, "name": "Zap", "cardClass": "WARLOCK", "set": "CORE",
     "type": "HERO_POWER", "cost": 2, "text": "Deal 1 damage."},
]
FULL_ZH = COLLECTIBLE_ZH + [{"id": "a_token", "dbfId": 4, "name": "托"}]


def write(folder, name, cards):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        json.dump(cards, f, ensure_ascii=False)


class ConvertCards(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        d = self.folder.name
        write(d, "hsjson-100.enUS.cards.collectible.json", COLLECTIBLE_EN)
        write(d, "hsjson-100.zhCN.cards.collectible.json", COLLECTIBLE_ZH)
        write(d, "hsjson-200.enUS.cards.json", FULL_EN)
        write(d, "hsjson-200.zhCN.cards.json", FULL_ZH)
        write(d, "hsjson-200.deDE.cards.json", [{"id": "ignored", "name": "x"}])
        with open(os.path.join(d, "SOURCES.md"), "w") as f:
            f.write("not a dump\n")

    def tearDown(self):
        self.folder.cleanup()

    def test_order_collectible_first_then_by_id_ignoring_case(self):
        database = convert_cards.build_database(self.folder.name)
        self.assertEqual(list(database), ["A_spell", "b_minion", "C_dual", "a_token", "Z_power"])

    def test_field_mapping(self):
        database = convert_cards.build_database(self.folder.name)
        self.assertEqual(database["b_minion"], {
            "n": "蜜蜂", "e": "Bee", "c": 2, "r": "Rare", "k": "Demonhunter", "s": True, "set": "CORE",
            "dbf": 2, "free": True, "hn": True, "text": "<b>嘲讽</b>\n你好",
            "text_en": "<b>Taunt</b>\nHi / there", "kind": "MINION", "collectible": True,
            "races": ["BEAST", "UNDEAD"], "mechanics": ["TAUNT"], "rune_count": 3,
        })
        self.assertEqual(database["A_spell"], {
            "n": "诶", "e": "Ay", "c": 0, "r": "Common", "k": "Mage", "s": False, "set": "LEGACY",
            "dbf": 1, "free": True, "text": "发现一张法术牌。", "text_en": "Discover a spell.",
            "kind": "SPELL", "collectible": True, "summon_pools": [{"kind": "SPELL", "discover": True}],
        })
        # The later build's cost wins; no cardClass: the first of the classes.
        self.assertEqual(database["C_dual"], {
            "n": "海", "e": "Sea", "c": 6, "r": "Legendary", "k": "Druid", "s": True,
            "set": "TIME_TRAVEL", "dbf": 3, "hn": True, "hg": True, "hc": True, "kind": "MINION",
            "collectible": True, "races": ["DRAGON"], "mechanics": [], "rune_count": 0,
            "classes": ["Druid", "Paladin"],
        })
        self.assertEqual(database["a_token"], {
            "n": "托", "e": "Tok", "c": 1, "r": "Common", "k": "Neutral", "s": True, "set": "CORE",
            "dbf": 4, "free": True, "kind": "MINION", "collectible": False, "races": [],
            "mechanics": [], "rune_count": 0,
        })
        # Only in English: the Chinese name falls back to the English one.
        self.assertEqual(database["Z_power"]["n"], "Zap")
        self.assertEqual(database["Z_power"]["text"], "")
        self.assertNotIn("races", database["Z_power"])

    def test_output_form(self):
        out = os.path.join(self.folder.name, "out.json")
        convert_cards.main([self.folder.name, out])
        with open(out, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith('{\n  "A_spell": {\n    "n": "诶",\n    "e": "Ay",\n    "c": 0,\n'))
        self.assertIn('"text_en": "<b>Taunt</b>\\nHi / there"', text)
        self.assertTrue(text.endswith("}\n}\n"))
        self.assertEqual(list(json.loads(text)), list(convert_cards.build_database(self.folder.name)))


if __name__ == "__main__":
    unittest.main()
