// The strict reading rules of card records: required fields in order, null
// only for optional fields, unsigned 32-bit bounds, duplicate and unknown
// keys, nesting, and the exact shape of every error text.
#include "card_db/card_meta_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::card_db {
namespace {

// The seven required keys with `extra` spliced in before the closing brace.
std::string record(const std::string& extra = "") {
    // `extra` must begin with a comma. Without it the text is 72 bytes (名 takes three), which is
    // where the error columns of the cases below start counting.
    return R"({"n":"名","e":"Name","c":3,"r":"Rare","k":"Mage","s":true,"set":"CORE")" + extra + "}";
}

TEST(CardMetaReader, ReadsRequiredKeysAndDefaultsTheRest) {
    auto meta = card_meta_from_json(record());
    ASSERT_TRUE(meta.ok()) << meta.error();
    // Every field not in the text must equal a default-constructed record.
    RawCardMeta expected;
    expected.name = "名";
    expected.english_name = "Name";
    expected.cost = 3;
    expected.rarity = "Rare";
    expected.card_class = "Mage";
    expected.standard = true;
    expected.set = "CORE";
    EXPECT_EQ(meta.value(), expected);
}

TEST(CardMetaReader, ReadsEveryField) {
    const std::string text = R"({
  "n": "火球术", "e": "Fireball", "c": 4, "r": "Common", "k": "Mage", "s": false, "set": "CORE",
  "free": true, "hn": true, "hg": false, "hc": true, "dbf": 315,
  "text": "造成$6点伤害。", "text_en": "Deal $6 damage.", "kind": "SPELL", "collectible": true,
  "races": ["BEAST", "ALL"], "mechanics": ["DISCOVER"], "rune_count": 2,
  "summon_pools": [{"min_cost": 1, "max_cost": 3, "race": "BEAST", "rarity": "Legendary",
                    "mechanic": "TAUNT", "costs": [3, 2, 1], "mechanics_any": ["RUSH"],
                    "races_any": ["DEMON"], "source": "deck", "kind": "LOCATION",
                    "opponent": true, "from_past": true, "discover": true, "any_class": true,
                    "variable_cost": "mana", "cost_extreme": "highest"}],
  "related_cards": ["CS2_029"], "classes": ["Mage", "Rogue"]
})";
    auto meta = card_meta_from_json(text);
    ASSERT_TRUE(meta.ok()) << meta.error();
    const RawCardMeta& m = meta.value();
    // The keys map as hn to normal_uncraftable, hg to golden_uncraftable and hc to
    // never_craftable.
    EXPECT_TRUE(m.free && m.normal_uncraftable && !m.golden_uncraftable && m.never_craftable);
    EXPECT_EQ(m.dbf, 315u);
    EXPECT_EQ(m.text, "造成$6点伤害。");
    EXPECT_EQ(m.collectible, std::optional<bool>(true));
    EXPECT_EQ(m.races, (std::vector<std::string>{"BEAST", "ALL"}));
    EXPECT_EQ(m.rune_count, 2u);
    ASSERT_EQ(m.summon_pools.size(), 1u);
    const SummonPoolFilter& p = m.summon_pools[0];
    EXPECT_EQ(p.min_cost, std::optional<uint32_t>(1));
    EXPECT_EQ(p.max_cost, std::optional<uint32_t>(3));
    EXPECT_EQ(p.race, std::optional<std::string>("BEAST"));
    // Cost lists keep their written order.
    EXPECT_EQ(p.costs, (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(p.source, "deck");
    EXPECT_TRUE(p.opponent && p.from_past && p.discover && p.any_class);
    EXPECT_EQ(p.variable_cost, std::optional<std::string>("mana"));
    EXPECT_EQ(p.cost_extreme, std::optional<std::string>("highest"));
    EXPECT_EQ(m.related_cards, (std::vector<std::string>{"CS2_029"}));
    EXPECT_EQ(m.classes, (std::vector<std::string>{"Mage", "Rogue"}));
}

struct Accepted {
    const char* name;
    std::string text;
};

TEST(CardMetaReader, AcceptsEdgeValues) {
    // Every case must still read `n` and leave collectible absent, including the case that writes
    // null for it.
    const Accepted cases[] = {
        {"null collectible is absent", record(R"(,"collectible":null)")},
        {"largest u32", record(R"(,"dbf":4294967295)")},
        {"unknown object key", record(R"(,"extra":{"a":[1,{"b":null}]})")},
        {"unknown array key twice", record(R"(,"x":[1,2],"x":"again")")},
        {"near-miss keys are unknown",
         record(R"(,"N":1,"nn":1,"hx":1,"race":1,"rune":1,"classes2":1,"text_zh":1,"c ":1,"":1,"Set":1)")},
        {"keys in another order",
         R"({"set":"CORE","s":true,"k":"Mage","r":"Rare","c":3,"e":"Name","n":"名"})"},
        {"escaped key", R"({"\u006e":"名","e":"Name","c":3,"r":"Rare","k":"Mage","s":true,"set":"CORE"})"},
        {"surrounding whitespace", " \n\t" + record() + "\r\n "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto meta = card_meta_from_json(c.text);
        ASSERT_TRUE(meta.ok()) << meta.error();
        EXPECT_EQ(meta->name, "名");
        EXPECT_FALSE(meta->collectible.has_value());
    }
    EXPECT_EQ(card_meta_from_json(record(R"(,"dbf":4294967295)"))->dbf, 4294967295u);
}

TEST(SummonPoolFilterReader, EmptyObjectIsARuleWithDefaults) {
    auto meta = card_meta_from_json(record(R"(,"summon_pools":[{}])"));
    ASSERT_TRUE(meta.ok()) << meta.error();
    ASSERT_EQ(meta->summon_pools.size(), 1u);
    EXPECT_EQ(meta->summon_pools[0], SummonPoolFilter{});
    // A pool rule given as an empty object, or with every optional field null, equals the default
    // rule.
    auto nulls = summon_pool_filter_from_json(
        R"({"min_cost":null,"max_cost":null,"race":null,"rarity":null,"mechanic":null,"variable_cost":null,"cost_extreme":null})");
    ASSERT_TRUE(nulls.ok()) << nulls.error();
    EXPECT_EQ(nulls.value(), SummonPoolFilter{});
}

struct Rejected {
    const char* name;
    std::string text;
    std::string error;
};

TEST(CardMetaReader, RejectsWithExactErrors) {
    const Rejected cases[] = {
        {"missing set", R"({"n":"a","e":"b","c":1,"r":"Rare","k":"Mage","s":true})",
         "missing field `set` at line 1 column 54"},
        {"missing n and set names n", R"({"e":"b","c":1,"r":"Rare","k":"Mage","s":true})",
         "missing field `n` at line 1 column 46"},
        {"missing field after lines", "{\n  \"n\": \"a\"\n}", "missing field `e` at line 3 column 1"},
        {"free null", record(R"(,"free":null)"),
         "invalid type: null, expected a boolean at line 1 column 83"},
        {"n null", R"({"n":null})", "invalid type: null, expected a string at line 1 column 9"},
        {"c negative", R"({"c":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {"c too large", R"({"c":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {"c fractional", R"({"c":2.0})",
         "invalid type: floating point `2.0`, expected u32 at line 1 column 8"},
        {"c exponent", R"({"c":1e2})", "invalid type: floating point `1e2`, expected u32 at line 1 column 8"},
        {"c string", R"({"c":"3"})", "invalid type: string \"3\", expected u32 at line 1 column 8"},
        {"n twice", R"({"n":"a","n":"b"})", "duplicate field `n` at line 1 column 12"},
        {"races not a list", record(R"(,"races":"BEAST")"),
         "invalid type: string \"BEAST\", expected a sequence at line 1 column 87"},
        {"races element", record(R"(,"races":[1])"),
         "invalid type: integer `1`, expected a string at line 1 column 82"},
        {"races null", record(R"(,"races":null)"),
         "invalid type: null, expected a sequence at line 1 column 84"},
        {"record not an object", R"("x")",
         "invalid type: string \"x\", expected struct RawCardMeta at line 1 column 3"},
        {"record as array", R"([1])",
         "invalid type: sequence, expected struct RawCardMeta at line 1 column 1"},
        {"pool rule not an object", record(R"(,"summon_pools":[7])"),
         "invalid type: integer `7`, expected struct SummonPoolFilter at line 1 column 89"},
        {"pool rule duplicate", record(R"(,"summon_pools":[{"source":"deck","source":"hand"}])"),
         "duplicate field `source` at line 1 column 113"},
        {"pool rule bad cost", record(R"(,"summon_pools":[{"costs":[1,-2]}])"),
         "invalid value: integer `-2`, expected u32 at line 1 column 102"},
        {"trailing characters", record() + " x", "trailing characters at line 1 column 74"},
        {"broken unknown value", record(R"(,"x":[1 2])"),
         "expected `,`, `:`, `]` or `}` at line 1 column 77"},
        {"missing comma", R"({"n":"a" "e":"b"})", "expected `,`, `:`, `]` or `}` at line 1 column 10"},
        {"broken literal", R"({"n":tru})", "expected ident at line 1 column 8"},
        {"broken unknown literal", R"({"x":nul})", "expected ident at line 1 column 8"},
        {"bad escape", R"({"n":"a\q"})", "invalid escape at line 1 column 10"},
        {"leading zero", R"({"c":01})", "invalid number at line 1 column 7"},
        {"unterminated string", R"({"n":"a)", "EOF while parsing a string at line 1 column 0"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"invalid UTF-8", "{\"n\":\"\xff\"}", "invalid unicode code point at line 1 column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto meta = card_meta_from_json(c.text);
        ASSERT_FALSE(meta.ok());
        EXPECT_EQ(meta.error(), c.error);
    }
}

TEST(CardMetaReader, LimitsNestingTo128Levels) {
    auto nested = [](int levels) {
        // The record braces count as level one, so 127 brackets make 128 levels.
        return record(R"(,"deep":)" + std::string(levels, '[') + std::string(levels, ']'));
    };
    // The record itself is the first level.
    auto fits = card_meta_from_json(nested(127));
    EXPECT_TRUE(fits.ok()) << fits.error();
    auto too_deep = card_meta_from_json(nested(128));
    ASSERT_FALSE(too_deep.ok());
    // 71 bytes of record and 8 of `,"deep":` put the first bracket at column 80, so the 128th
    // bracket sits at column 207.
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 207");
}

TEST(CardMetaMapReader, ReadsIdsAndLaterDuplicatesWin) {
    // Ids are case-sensitive map keys, and a repeated id replaces the earlier record, so A_1 ends
    // with dbf 9.
    auto map = card_meta_map_from_json("{\"A_1\":" + record() + ",\"b_1\":" + record() +
                                       ",\"A_1\":" + record(R"(,"dbf":9)") + "}");
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("A_1").dbf, 9u);
    EXPECT_EQ(map->count("a_1"), 0u);
    auto bad = card_meta_map_from_json("{\"A_1\":" + record() + ",\n\"B_2\":{\"n\":1}}");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string at line 2 column 12");
}

}  // namespace
}  // namespace tarnwick::card_db
