"""Summon and discover pool rules derived from card texts, clear cases only.

A wrong rule shows the player a wrong pool, which is worse than none, so the
reader here is strict: a rule is made only when a whole selection phrase of
the English text is understood word for word, and the Chinese text of the same
card confirms it. Anything else (class names, spell schools, "card" of any
type, specific cards, relative costs, "all", quoted texts of other cards)
gives no rule.

The patterns, each as one sentence part ending at ".", ",", ";", ":" or at
" and <verb>":

  Discover <selection>                    -> discover rule
  Summon <a|two|N> random <selection>     -> summon rule (any class)
  Summon <a|two|N> <selection from a source>
  Add <a|two|N> random <selection> to your (opponent's) hand
  Get <a|two|N> random <selection>
  Resurrect <a|two|N> <selection>         -> source "dead"
  Summon the highest/lowest Cost <selection from a source>

  <selection> = [N-Cost] [Legendary] [friendly] [<Keyword>] <noun> <qualifier>*
  <noun>      = minion | spell | weapon | location | <Race> (as a minion)
  <Keyword>   = Taunt, Deathrattle, Battlecry, Rush, Divine Shield, Lifesteal,
                Stealth, Windfury, Reborn, Poisonous, Charge, Spell Damage,
                Combo (minions only: the database keeps mechanics on minions)
  <qualifier> = that cost(s) (N) or more/less | from another class |
                from other classes | from any class | from the past |
                from/in your [opponent's] deck/hand | from your hand and deck |
                that died this game/turn | with a Dark Gift | to summon |
                for your opponent
  "a copy of a <selection> in ..." reads as the selection itself.

A card gets one rule per understood phrase, in text order, without repeats.

Left without a rule on purpose:
- a selection whose list goes on after a comma ("a Beast, Secret, or weapon"),
  or joined by "and" to another one ("a Beast and an Undead");
- a qualifier in parentheses other than the ones above ("(from your
  opponent's class)");
- minions "from another class": a rule can only allow every class, and the
  neutral minions would swamp the pool (spells, weapons and locations keep
  the rule, with own-class and neutral cards as a small surplus);
- cost rules on cards whose text replaces the effect ("... instead"); costs
  that grow ("Upgrades", "improve") keep the printed cost as a lower bound
  with variable_cost "upgrade";
- Choose One cards where any option that selects cards is not understood;
- keywords on spells (Secret, ...): the database keeps mechanics on minions
  only, so such a rule could match nothing.
"""

import re

RACES = {
    "Beast": "BEAST", "Beasts": "BEAST",
    "Demon": "DEMON", "Demons": "DEMON",
    "Dragon": "DRAGON", "Dragons": "DRAGON",
    "Elemental": "ELEMENTAL", "Elementals": "ELEMENTAL",
    "Mech": "MECHANICAL", "Mechs": "MECHANICAL",
    "Murloc": "MURLOC", "Murlocs": "MURLOC",
    "Pirate": "PIRATE", "Pirates": "PIRATE",
    "Totem": "TOTEM", "Totems": "TOTEM",
    "Undead": "UNDEAD",
    "Naga": "NAGA",
    "Draenei": "DRAENEI",
    "Quilboar": "QUILBOAR",
}

RACE_ZH = {
    "BEAST": "野兽", "DEMON": "恶魔", "DRAGON": "龙", "ELEMENTAL": "元素", "MECHANICAL": "机械",
    "MURLOC": "鱼人", "PIRATE": "海盗", "TOTEM": "图腾", "UNDEAD": "亡灵", "NAGA": "纳迦",
    "DRAENEI": "德莱尼", "QUILBOAR": "野猪人",
}

KINDS = {
    "minion": "MINION", "minions": "MINION",
    "spell": "SPELL", "spells": "SPELL",
    "weapon": "WEAPON", "weapons": "WEAPON",
    "location": "LOCATION", "locations": "LOCATION",
}

KIND_ZH = {"MINION": "随从", "SPELL": "法术", "WEAPON": "武器", "LOCATION": "地标"}

KEYWORDS = {
    "Taunt": "TAUNT", "Deathrattle": "DEATHRATTLE", "Battlecry": "BATTLECRY", "Rush": "RUSH",
    "Divine Shield": "DIVINE_SHIELD", "Lifesteal": "LIFESTEAL", "Stealth": "STEALTH",
    "Windfury": "WINDFURY", "Reborn": "REBORN", "Poisonous": "POISONOUS", "Charge": "CHARGE",
    "Spell Damage": "SPELLPOWER", "Combo": "COMBO",
}

KEYWORD_ZH = {
    "TAUNT": "嘲讽", "DEATHRATTLE": "亡语", "BATTLECRY": "战吼", "RUSH": "突袭",
    "DIVINE_SHIELD": "圣盾", "LIFESTEAL": "吸血", "STEALTH": "潜行", "WINDFURY": "风怒",
    "REBORN": "复生", "POISONOUS": "剧毒", "CHARGE": "冲锋", "SPELLPOWER": "法术伤害",
    "COMBO": "连击",
}

SOURCE_ZH = {"deck": "牌库", "hand": "手牌", "hand_deck": "牌库", "dead": "死亡",
             "dead_this_turn": "死亡"}

VERB_ZH = {"Discover": "发现", "Summon": "召唤", "Resurrect": "复活", "Add": "手牌", "Get": "获取"}

COUNT = r"(?:a|an|one|two|three|four|five|six|seven|[2-7])"

# The qualifiers that may follow the noun, longest first.
QUALIFIERS = [
    (re.compile(r"that costs? \((\d+)\) or more"), "min_cost"),
    (re.compile(r"that costs? \((\d+)\) or less"), "max_cost"),
    (re.compile(r"from another class|from other classes|from any class"), "any_class"),
    (re.compile(r"from the past"), "from_past"),
    (re.compile(r"(?:from|in) your hand and deck"), "source:hand_deck"),
    (re.compile(r"(?:from|in) your opponent's deck"), "source:deck:opponent"),
    (re.compile(r"(?:from|in) your opponent's hand"), "source:hand:opponent"),
    (re.compile(r"(?:from|in) your deck"), "source:deck"),
    (re.compile(r"(?:from|in) your hand"), "source:hand"),
    (re.compile(r"that died this game"), "source:dead"),
    (re.compile(r"that died this turn"), "source:dead_this_turn"),
    (re.compile(r"with a Dark Gift|to summon|for your opponent"), "ignore"),
]

# Words that may follow " and " when the phrase itself ended there.
FOLLOWING_VERBS = re.compile(
    r"(?:summon|give|cast|draw|gain|set|reduce|trigger|swap|shuffle|play|deal|add|"
    r"destroy|equip|it|they|its|their|then)\b")

VERB = re.compile(r"(?<![\w'])(Discover|Summon|summon|Add|add|Get|get|Resurrect|resurrect)(?= )")

# Words before a verb that make it a condition rather than the card's effect.
CONDITION_BEFORE = re.compile(r"(?:\byou|\byou've|\bthey|\bopponent|\bcan't|\bcannot|\bwould)\s*$")


def normalise(text):
    """Plain words: markup, layout marks, line breaks and quoted texts of
    other cards removed."""
    text = re.sub(r"<[^>]+>", "", text or "")
    text = text.replace("[x]", "").replace("\n", " ").replace("\u00a0", " ")
    text = re.sub(r"\"[^\"]*\"|“[^”]*”", " ", text)
    # A qualifier in parentheses reads like the plain one.
    text = re.sub(r"\((from another class|from any class|from the past)\)", r"\1", text)
    return re.sub(r"\s+", " ", text).strip()


# A list that goes on after the cut ("a Beast, Secret, or weapon", "a 3-Cost
# Beast, Dragon, and Murloc") or a second choice without its own verb ("; or a
# spell to cast") means the phrase was only part of the selection.
CONTINUED_LIST = re.compile(
    r"[,;] ?or (?!(?:Discover|Summon|summon|Add|add|Get|get|Resurrect|resurrect)\b)"
    r"|, (?:[A-Z][\w'-]*(?: [\w'-]+)*, )*(?:and|or) ")


def clause_after(text, start):
    """The words from `start` up to the end of the sentence part, and whether
    the cut was clean (a separator or " and <verb>", not an ambiguous "and",
    a list that goes on or a parenthesis)."""
    end = len(text)
    match = re.search(r"[.,;:!?]|\((?!\d+\) or (?:more|less))", text[start:])
    if match:
        end = start + match.start()
    clause = text[start:end]
    # "and" either ends the phrase (when a new action follows) or makes it
    # ambiguous ("a Beast and an Undead"); "hand and deck" is one source.
    for found in re.finditer(r" and ", clause):
        rest = clause[found.end():]
        if clause[:found.start()].endswith("your hand") and rest.startswith("deck"):
            continue
        if FOLLOWING_VERBS.match(rest):
            return clause[:found.start()].strip(), True
        return clause.strip(), False
    if end < len(text):
        if text[end] == "(" or CONTINUED_LIST.match(text[end:]):
            return clause.strip(), False
    return clause.strip(), True


def parse_selection(words, verb):
    """A rule from the selection words, or None when any word is not
    understood."""
    rule = {}
    source = None
    rest = words

    def take(pattern):
        nonlocal rest
        match = re.match(pattern + r"(?: |$)", rest)
        if not match:
            return None
        rest = rest[match.end():]
        return match

    random = False
    extreme = take(r"(?:the|your) (highest|lowest)[ -]Cost")
    if extreme:
        rule["cost_extreme"] = extreme.group(1)
    else:
        if not take(COUNT):
            return None
        if take(r"random"):
            random = True
        if take(r"copy of (?:a|an)"):
            pass
    cost = take(r"(\d+)-Cost")
    if cost:
        rule["min_cost"] = int(cost.group(1))
        rule["max_cost"] = int(cost.group(1))
    if take(r"Legendary"):
        rule["rarity"] = "Legendary"
    friendly = bool(take(r"friendly"))
    for phrase, mechanic in KEYWORDS.items():
        if take(re.escape(phrase)):
            rule["mechanic"] = mechanic
            break
    noun = take(r"(\w+)")
    if not noun:
        return None
    word = noun.group(1)
    if word in RACES:
        rule["race"] = RACES[word]
        kind = "MINION"
    elif word in KINDS:
        kind = KINDS[word]
    else:
        return None
    if kind != "MINION" and "mechanic" in rule:
        return None
    if kind != "MINION":
        rule["kind"] = kind

    opponent = False
    seen = set()
    while rest:
        for pattern, meaning in QUALIFIERS:
            match = pattern.match(rest)
            if match and (match.end() == len(rest) or rest[match.end()] == " "):
                break
        else:
            return None
        if meaning in seen:
            return None
        seen.add(meaning)
        rest = rest[match.end():].lstrip()
        if meaning == "min_cost":
            rule["min_cost"] = int(match.group(1))
        elif meaning == "max_cost":
            rule["max_cost"] = int(match.group(1))
        elif meaning == "any_class":
            rule["any_class"] = True
        elif meaning == "from_past":
            rule["from_past"] = True
        elif meaning.startswith("source:"):
            if source is not None:
                return None
            parts = meaning.split(":")
            source = parts[1]
            opponent = len(parts) > 2

    if verb == "Resurrect":
        if source not in (None, "dead"):
            return None
        source = "dead"
    if friendly and source not in ("dead", "dead_this_turn"):
        return None
    if "cost_extreme" in rule and source is None:
        return None
    if verb in ("Summon", "Add", "Get") and not random and source is None:
        return None
    if rule.get("any_class") and kind == "MINION" and "another class" in words + " " or \
            rule.get("any_class") and kind == "MINION" and "other classes" in words:
        # Candidates of every class include all neutral minions, far more
        # than "another class" offers; the rule would mislead.
        return None
    if verb == "Discover":
        rule["discover"] = True
    else:
        rule.pop("any_class", None)
    if source is not None:
        rule["source"] = source
        if "from_past" in rule or "any_class" in rule:
            return None
    if opponent:
        rule["opponent"] = True
    return rule


def confirmed_by_chinese(rule, verb, text_zh):
    """The Chinese text names the same action and every filter of the rule."""
    zh = text_zh or ""
    if VERB_ZH[verb] not in zh:
        return False
    if "race" in rule and RACE_ZH[rule["race"]] not in zh:
        return False
    if "mechanic" in rule and KEYWORD_ZH[rule["mechanic"]] not in zh:
        return False
    if "kind" in rule and KIND_ZH[rule["kind"]] not in zh:
        return False
    if rule.get("rarity") == "Legendary" and "传说" not in zh:
        return False
    for key in ("min_cost", "max_cost"):
        if key in rule and str(rule[key]) not in zh:
            return False
    if rule.get("from_past") and "过去" not in zh:
        return False
    if rule.get("any_class") and not re.search("另一职业|其他职业|任意职业", zh):
        return False
    if "source" in rule and SOURCE_ZH[rule["source"]] not in zh:
        # Resurrecting (复活) names the dead without the word for death.
        if not (rule["source"] == "dead" and verb == "Resurrect"):
            return False
    if rule.get("opponent") and "对手" not in zh:
        return False
    if "cost_extreme" in rule and ("最高" if rule["cost_extreme"] == "highest" else "最低") not in zh:
        return False
    return True


# Key order of a written rule: the record's declaration order.
RULE_KEYS = ["min_cost", "max_cost", "race", "rarity", "mechanic", "costs", "mechanics_any",
             "races_any", "source", "kind", "opponent", "from_past", "discover", "any_class",
             "variable_cost", "cost_extreme"]


def derive(text_en, text_zh, kind=None):
    """The pool rules of one card, in text order, without repeats."""
    text = normalise(text_en)
    # Costs that grow during the game ("(Upgrades each time ...)", "improved")
    # make an exact cost a lower bound; costs replaced on a condition
    # ("summon an 8-Cost minion instead") are left without a rule.
    upgrades = re.search(r"\bUpgrade|\bimprove", text) is not None
    replaced = re.search(r"\binstead\b", text) is not None
    rules = []
    missed = False
    for match in VERB.finditer(text):
        if CONDITION_BEFORE.search(text[:match.start()]):
            continue
        verb = match.group(1).capitalize()
        rule = rule_at(text, match.end() + 1, verb, text_zh, upgrades, replaced)
        if rule is None:
            missed = True
            continue
        ordered = {key: rule[key] for key in RULE_KEYS if key in rule}
        if ordered not in rules:
            rules.append(ordered)
    # The options of a Choose One card are one pool: when any option that
    # summons, adds or discovers is not understood, the others alone would
    # show only part of it.
    if missed and "Choose One" in text:
        return []
    return rules


def rule_at(text, start, verb, text_zh, upgrades, replaced):
    """The rule of the phrase after the verb, or None."""
    clause, clean = clause_after(text, start)
    if not clean:
        return None
    if verb in ("Add", "Get"):
        hand = re.search(r" to your (?:opponent's )?hand$", clause)
        if verb == "Add":
            if not hand:
                return None
            clause = clause[:hand.start()]
        elif hand:
            return None
    rule = parse_selection(clause, verb)
    if rule is None or not confirmed_by_chinese(rule, verb, normalise(text_zh)):
        return None
    has_cost = "min_cost" in rule or "max_cost" in rule
    if has_cost and replaced:
        return None
    if has_cost and upgrades:
        if rule.get("min_cost") != rule.get("max_cost"):
            return None
        del rule["max_cost"]
        rule["variable_cost"] = "upgrade"
    return rule
