/*
 * Pins the JSON forms of MatchRecord: the compact and pretty writers against golden files, reading
 * both forms back, and the strict reader's rules for each field, down to the exact error text of
 * each refusal. Records, deck cards and mulligan items are accepted as objects or as positional
 * arrays. Reading a history fails as a whole on its first bad record.
 */
#include "tracker/matches/match_record.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tarnwick::tracker {
namespace {

// Reads a golden file from the source tree, so any change to the writers' output must be matched
// by edits to these files.
std::string golden(const std::string& name) {
    return testing::read_text(testing::source_dir() / "tests" / "tracker" / "golden" / name);
}

// Every optional field is set with edge values: created_at beyond 32 bits, the largest u32
// telemetry_version, INT32 extremes for cost and count, and text with quotes, a backslash, a tab
// and control characters that the writer must escape.
MatchRecord full_record() {
    MatchRecord r;
    r.id = "m_3f2a";
    r.legacy_id = "m_213455_14";
    r.format = "FT_STANDARD";
    r.match_type = "GT_RANKED";
    r.player_class = "MAGE";
    r.opponent_class = "WARRIOR";
    r.result = "WON";
    r.turns = 14;
    r.created_at = 4294967296u;
    r.mulligan_cards = {{"CS2_029", true}, {"EX1_277", false}};
    r.player_rank = "Gold 5";
    r.opponent_rank = "Legend 12";
    r.deck_name = "Tempo \"Mage\" \\ 法师";
    r.deck_cards = {
        {"CS2_029", "火球术", "Fireball", 4, "Common", 2},
        {"TEST\t01",
         "a\x01"
         "b\x1f\n\r\b\f/",
         std::nullopt, INT32_MIN, "", INT32_MAX},
    };
    r.deck_complete = true;
    r.synced = true;
    r.telemetry_version = 4294967295u;
    r.telemetry_id = "m_c0ffee";
    return r;
}

// Only the fields without defaults are set, so every optional stays absent.
MatchRecord bare_record() {
    MatchRecord r;
    r.id = "m_1";
    r.format = "FT_UNKNOWN";
    r.player_class = "UNKNOWN";
    r.opponent_class = "UNKNOWN";
    r.result = "LOST";
    return r;
}

TEST(MatchRecordFormat, WritersMatchGoldenFilesByteForByte) {
    struct Case {
        const char* name;
        MatchRecord record;
    };
    const Case cases[] = {{"full_record", full_record()}, {"bare_record", bare_record()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize_match_record(c.record), golden(std::string(c.name) + ".compact.json"));
        EXPECT_EQ(write_match_records({c.record}), golden(std::string(c.name) + ".pretty.json"));
    }
    // An empty history is written as [] with no whitespace.
    EXPECT_EQ(write_match_records({}), "[]");
}

TEST(MatchRecordFormat, BothFormsReadBackToTheSameRecords) {
    std::vector<MatchRecord> history = {full_record(), bare_record()};
    auto pretty = read_match_records(write_match_records(history));
    ASSERT_TRUE(pretty.ok()) << pretty.error();
    EXPECT_EQ(*pretty, history);

    auto compact = read_match_record(serialize_match_record(full_record()));
    ASSERT_TRUE(compact.ok()) << compact.error();
    EXPECT_EQ(*compact, full_record());

    // Whitespace around and inside the empty array is accepted.
    auto empty = read_match_records(" \t\r\n[ ]\n ");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// A record made of the eight required keys, with `extra` spliced in (before
// the closing brace) and `drop` removed.
std::string record_text(const std::string& extra = "", const std::string& drop = "") {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"id", "\"m_1\""},
        {"format", "\"FT_WILD\""},
        {"player_class", "\"MAGE\""},
        {"opponent_class", "\"ROGUE\""},
        {"result", "\"WON\""},
        {"turns", "7"},
        {"created_at", "100"},
        {"mulligan_cards", "[]"},
    };
    std::string text = "{";
    for (const auto& [key, value] : keys) {
        if (key == drop) continue;
        // A size above 1 means a key already follows the opening brace, so a comma is due; for
        // example, dropping id makes format the first key, with no comma before it.
        if (text.size() > 1) text += ",";
        text += "\"" + key + "\":" + value;
    }
    // extra goes last, so a key it repeats comes after the original and is reported as a
    // duplicate.
    if (!extra.empty()) text += (text.size() > 1 ? "," : "") + extra;
    return text + "}";
}

TEST(MatchRecordReader, RequiredKeysOnlyTakeTheDefaults) {
    auto r = read_match_record(record_text());
    ASSERT_TRUE(r.ok()) << r.error();
    // match_type defaults to an empty string and deck_cards to empty, while the flags default to
    // false and telemetry_version to 0.
    EXPECT_EQ(r->match_type, "");
    EXPECT_FALSE(r->legacy_id || r->player_rank || r->opponent_rank || r->deck_name || r->telemetry_id);
    EXPECT_TRUE(r->deck_cards.empty());
    EXPECT_FALSE(r->deck_complete || r->synced);
    EXPECT_EQ(r->telemetry_version, 0u);

    // An optional string may be null and reads as absent; a deck card with only card_id gets count
    // 1, with empty or zero values elsewhere.
    auto card = read_match_record(record_text(R"("deck_cards":[{"card_id":"X"}],"player_rank":null)"));
    ASSERT_TRUE(card.ok()) << card.error();
    ASSERT_EQ(card->deck_cards.size(), 1u);
    EXPECT_EQ(card->deck_cards[0], (MatchDeckCard{"X", "", std::nullopt, 0, "", 1}));
    EXPECT_FALSE(card->player_rank);
}

TEST(MatchRecordReader, AcceptsAndRefusesByTheFieldRules) {
    struct Case {
        std::string text;
        std::string error;  // empty: the read succeeds
    };
    // Integers are range-checked per type, and a number with a fraction or exponent is refused,
    // even 3.0; created_at above the u64 range is reported as floating point. Keys are case
    // sensitive, duplicates are refused at both levels, unknown keys with any content are skipped,
    // and non-optional strings refuse null. Deck card arrays of 5 elements are accepted while 0
    // and 7 are refused, and a record array of 10 is accepted while 1 or 3 are not.
    const Case cases[] = {
        {record_text("", "turns") + "", "missing field `turns`"},
        {record_text(R"("turns":-1)", "turns"), "invalid value: integer `-1`, expected u32"},
        {record_text(R"("turns":4294967296)", "turns"), "invalid value: integer `4294967296`, expected u32"},
        {record_text(R"("turns":3.0)", "turns"), "invalid type: floating point `3.0`, expected u32"},
        {record_text(R"("turns":3e2)", "turns"), "invalid type: floating point `3e2`, expected u32"},
        {record_text(R"("turns":4294967295)", "turns"), ""},
        {record_text(R"("created_at":4294967296)", "created_at"), ""},
        {record_text(R"("created_at":18446744073709551615)", "created_at"), ""},
        {record_text(R"("created_at":18446744073709551616)", "created_at"),
         "invalid type: floating point `18446744073709551616`, expected u64"},
        {record_text(R"("match_type":null)"), "invalid type: null, expected a string"},
        {record_text(R"("match_type":"GT_RANKED")"), ""},
        {record_text(R"("synced":true,"synced":false)"), "duplicate field `synced`"},
        {record_text(R"("id":"m_2")"), "duplicate field `id`"},
        {record_text(R"("ID":"m_1")", "id"), "missing field `id`"},
        {record_text(R"("Extra":{"a":[1,2,{"b":null}]},"zzz":-1.5e3)"), ""},
        {record_text(R"("synced":1)"), "invalid type: integer `1`, expected a boolean"},
        {record_text(R"("deck_cards":null)"), "invalid type: null, expected a sequence"},
        {record_text(R"("deck_cards":[{"card_id":"X","name":null}])"),
         "invalid type: null, expected a string"},
        {record_text(R"("deck_cards":[{"card_id":"X","cost":2147483648}])"),
         "invalid value: integer `2147483648`, expected i32"},
        {record_text(R"("deck_cards":[{"card_id":"X","count":-2147483648}])"), ""},
        {record_text(R"("deck_cards":[{"card_id":"X","count":1,"count":2}])"), "duplicate field `count`"},
        {record_text(R"("deck_cards":[7])"), "invalid type: integer `7`, expected struct MatchDeckCard"},
        {record_text(R"("deck_cards":[["X","n",null,1,"Rare"]])"), ""},
        {record_text(R"("deck_cards":[[]])"),
         "invalid length 0, expected struct MatchDeckCard with 6 elements"},
        {record_text(R"("deck_cards":[["X","n",null,1,"Rare",1,9]])"),
         "invalid length 7, expected struct MatchDeckCard with 6 elements"},
        {record_text(R"("mulligan_cards":[["A"]])", "mulligan_cards"),
         "invalid length 1, expected struct MulliganRecordItem with 2 elements"},
        {record_text(R"("mulligan_cards":[{"is_kept":true}])", "mulligan_cards"), "missing field `card_id`"},
        {record_text(R"("player_rank":5)"), "invalid type: integer `5`, expected a string"},
        {record_text("", "result"), "missing field `result`"},
        {R"(["m_1"])", "invalid length 1, expected struct MatchRecord with 18 elements"},
        {R"(["m_1",null,"FT_WILD"])", "invalid length 3, expected struct MatchRecord with 18 elements"},
        {R"(["m_1",null,"FT_WILD","","MAGE","ROGUE","WON",7,100,[]])", ""},
        {R"("m_1")", "invalid type: string \"m_1\", expected struct MatchRecord"},
        {record_text() + " x", "trailing characters"},
        {record_text(R"("id":"m_1)", "id"), "EOF while parsing a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_match_record(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(MatchRecordReader, ArrayFormFillsTrailingDefaults) {
    // The array form ends at mulligan_cards, so every later field takes its default.
    auto r = read_match_record(R"(["m_1",null,"FT_WILD","","MAGE","ROGUE","WON",7,100,[["A",true]]])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->turns, 7u);
    EXPECT_EQ(r->mulligan_cards, (std::vector<MulliganRecordItem>{{"A", true}}));
    EXPECT_TRUE(r->deck_cards.empty());
    EXPECT_FALSE(r->telemetry_id);
}

TEST(MatchRecordReader, AHistoryFailsWholeOnOneBadRecord) {
    const std::string good = record_text();
    struct Case {
        std::string text;
        std::string error;
    };
    // One bad record among good ones fails the whole read with that record's error; the top level
    // must be an array with nothing after it.
    const Case cases[] = {
        {"[" + good + "," + good + "," + record_text("", "result") + "]", "missing field `result`"},
        {"{}", "invalid type: map, expected a sequence"},
        {"[" + good + "] []", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"[" + good, "EOF while parsing a list"},
        {"[" + good + ",]", "expected value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_match_records(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(MatchRecordReader, EscapesAndNonAsciiSurviveTheRoundTrip) {
    auto r = read_match_record(record_text(R"("deck_name":"\u6cd5\u5e08 \ud83d\ude00 \/ \"q\"")"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r->deck_name, "法师 😀 / \"q\"");
    std::string written = serialize_match_record(*r);
    // The writer keeps the UTF-8 and the slash as they are and escapes the quotes.
    EXPECT_NE(written.find("法师 😀 / \\\"q\\\""), std::string::npos) << written;

    // A lone low surrogate has no character to decode to, so it is refused.
    auto lone = read_match_record(record_text(R"("deck_name":"\udc00")"));
    EXPECT_FALSE(lone.ok());
}

}  // namespace
}  // namespace tarnwick::tracker
