#!/usr/bin/env python3
"""Pool rules derived from real card texts: every pattern of
tools/cards/pool_rules.py on cards it must understand, and look-alike texts
that must stay without a rule. The texts (English and Chinese) are copied
unchanged from the collectible dumps of game build 240397 into
fixtures/pool_rule_texts.json."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TARNWICK_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "cards"))

import pool_rules  # noqa: E402

with open(os.path.join(HERE, "fixtures", "pool_rule_texts.json"), encoding="utf-8") as f:
    CARDS = json.load(f)


def rules_of(card_id):
    card = CARDS[card_id]
    return pool_rules.derive(card["text_en"], card["text"], card["kind"])


class PoolRulesFromCardTexts(unittest.TestCase):
    def check(self, cases):
        for card_id, expected in cases:
            with self.subTest(card=card_id):
                self.assertEqual(rules_of(card_id), expected)

    def test_discover_by_race_mechanic_and_card_type(self):
        self.check([
            ("LOE_047", [{"race": "BEAST", "discover": True}]),
            ("CFM_940", [{"mechanic": "TAUNT", "discover": True}]),
            ("LOE_003", [{"kind": "SPELL", "discover": True}]),
            ("REV_006", [{"kind": "WEAPON", "discover": True}]),
        ])

    def test_discover_with_cost_conditions(self):
        self.check([
            ("DAL_578", [{"min_cost": 6, "max_cost": 6, "discover": True}]),
            ("DAL_608", [{"max_cost": 3, "kind": "SPELL", "discover": True}]),
            ("BOT_539", [{"min_cost": 5, "kind": "SPELL", "discover": True}]),
        ])

    def test_discover_from_another_class_any_class_and_the_past(self):
        self.check([
            ("DAL_416", [{"kind": "SPELL", "discover": True, "any_class": True}]),
            ("RLK_547", [{"kind": "SPELL", "discover": True, "any_class": True}]),
            ("VAC_438", [{"kind": "LOCATION", "discover": True, "any_class": True}]),
            # In parentheses the qualifier reads the same.
            ("TRL_156", [{"kind": "WEAPON", "discover": True, "any_class": True}]),
            ("END_027", [{"race": "DRAGON", "from_past": True, "discover": True}]),
            ("GDB_857", [{"min_cost": 10, "max_cost": 10, "from_past": True, "discover": True}]),
        ])

    def test_summon_add_and_get_a_random_card(self):
        self.check([
            ("CORE_REV_308", [{"min_cost": 2, "max_cost": 2}]),
            ("DRG_064", [{"min_cost": 1, "max_cost": 1}]),
            ("EX1_188", [{"race": "BEAST"}]),
            ("GVG_114", [{"rarity": "Legendary"}]),
            ("ETC_349", [{"min_cost": 5, "max_cost": 5, "from_past": True}]),
            ("TIME_052", [{"from_past": True}]),
            ("CORE_UNG_912", [{"race": "BEAST"}]),
            ("AT_044", [{}]),
            ("FP1_011", [{"race": "BEAST"}]),
        ])

    def test_sources_of_the_match(self):
        self.check([
            ("BRM_017", [{"source": "dead"}]),
            ("ICC_213", [{"source": "dead", "discover": True}]),
            ("RLK_813", [{"race": "UNDEAD", "source": "dead"}]),
            ("RLK_812", [{"max_cost": 3, "source": "dead"}]),
            ("SW_021", [{"source": "deck"}]),
            ("LOOT_309", [{"max_cost": 4, "source": "deck"}]),
            ("BT_509", [{"race": "DEMON", "source": "hand"}]),
            ("SCH_181", [{"race": "DEMON", "source": "hand_deck"}]),
            ("ULD_212", [{"source": "hand", "opponent": True}]),
            ("BOT_435", [{"source": "deck", "opponent": True, "discover": True}]),
            ("TOY_602", [{"source": "hand", "cost_extreme": "highest"}]),
            ("AV_341", [{"source": "hand", "cost_extreme": "lowest"}]),
            ("CORE_CATA_002", [{"source": "dead", "cost_extreme": "highest"}]),
        ])

    def test_several_phrases_give_several_rules(self):
        self.check([
            ("LOE_115", [{"discover": True}, {"kind": "SPELL", "discover": True}]),
            ("DINO_434", [{"min_cost": 1, "max_cost": 1},
                          {"min_cost": 1, "max_cost": 1, "kind": "SPELL"}]),
            ("GDB_136", [{"kind": "SPELL", "discover": True}]),
        ])

    def test_growing_costs_become_a_lower_bound(self):
        self.check([
            ("BT_481", [{"min_cost": 0, "variable_cost": "upgrade"}]),
            ("SW_035", [{"min_cost": 1, "discover": True, "variable_cost": "upgrade"}]),
        ])

    def test_look_alike_texts_get_no_rule(self):
        for card_id in [
            "BAR_030",       # a Beast, Secret, or weapon: the list goes on
            "TOY_506",       # 3-Cost Beast, Dragon, Elemental, and Murloc
            "DEEP_001",      # a Beast and an Undead
            "REV_311",       # second choice without its own verb
            "WW_821",        # second choice without its own verb
            "BRM_030",       # (from your opponent's class) cannot be expressed
            "DMF_186",       # the cost is replaced: "... instead"
            "YOG_410",       # minion from another class: neutrals would flood it
            "EDR_872",       # class-named spells
            "KAR_009",       # class-named spells
            "ETC_394",       # spell school
            "ULD_309",       # a card of any type
            "LOE_006",       # a Deathrattle card of any type
            "BOT_402",       # Secrets: spells carry no mechanics in the database
            "CORE_GIFT_02",  # named cards
            "AT_062",        # the effect is quoted for another card
            "GDB_841",       # "After you Discover" is a condition
            "EX1_190",       # all of them, not a pick
            "BAR_042",       # a cost taken from another card
            "BOT_254",       # a cost changed by Spell Damage
        ]:
            with self.subTest(card=card_id):
                self.assertEqual(rules_of(card_id), [])

    def test_chinese_text_must_confirm_the_rule(self):
        beast = CARDS["LOE_047"]
        self.assertEqual(pool_rules.derive(beast["text_en"], CARDS["LOE_003"]["text"]), [])
        cost = CARDS["CORE_REV_308"]
        self.assertEqual(pool_rules.derive(cost["text_en"], cost["text"].replace("2", "3")), [])


class RulesInTheCommittedDatabase(unittest.TestCase):
    def test_written_rules_use_the_field_order_and_vocabulary(self):
        with open(os.path.join(SOURCE, "data", "card_metadata.json"), encoding="utf-8") as f:
            database = json.load(f)
        allowed_sources = {"deck", "hand", "dead", "dead_this_turn", "hand_deck"}
        for card_id, record in database.items():
            for rule in record.get("summon_pools", []):
                with self.subTest(card=card_id):
                    self.assertEqual(list(rule), [k for k in pool_rules.RULE_KEYS if k in rule])
                    self.assertIn(rule.get("source", "deck"), allowed_sources)
                    self.assertIn(rule.get("kind", "MINION"), {"MINION", "SPELL", "WEAPON", "LOCATION"})


if __name__ == "__main__":
    unittest.main()
