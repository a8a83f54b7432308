/*
 * Exercises the match-history commands against a real matches.json in a temporary home: win/loss
 * stats, recent matches and their limit argument, saving a record sent as JSON, and clearing.
 * Tests write the file with write_match_records and then call a command, so each command is seen
 * reading exactly what the store writes. Argument errors are checked by their full text, a fixed
 * prefix naming the key and command followed by the decoder's message. The file is also checked
 * unchanged after failed saves and after listing.
 */
#include "tracker/matches/match_commands.hpp"

#include <gtest/gtest.h>

#include "base/data_dir.hpp"
#include "support/test_support.hpp"
#include "tracker/match_fixtures.hpp"
#include "tracker/matches/match_store.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using tarnwick::testing::read_text;
using tarnwick::testing::write_text;

class MatchCommands : public ::testing::Test {
protected:
    void SetUp() override { testing::install_test_cards(); }
    void TearDown() override { card_data::reset_card_data_store_for_test(); }

    // Writes numbered records 1..n with each result replaced, so a test controls exactly which
    // results the stats see.
    void store_results(const std::vector<std::string>& results) {
        std::vector<MatchRecord> history;
        for (size_t i = 0; i < results.size(); ++i) {
            history.push_back(testing::numbered_record(i + 1));
            history.back().result = results[i];
        }
        write_text(file(), write_match_records(history));
    }

    fs::path file() const { return data_dir() / "matches.json"; }

    // Members are destroyed in reverse order, so HOME is restored before the temporary directory
    // is removed.
    tarnwick::testing::TempDir home;
    tarnwick::testing::ScopedEnv env{"HOME", home.path().string()};
};

TEST_F(MatchCommands, StatsCountWinsAndLossesAndRoundTheRate) {
    struct Case {
        std::vector<std::string> results;
        MatchStats expected;
    };
    auto repeat = [](const char* result, size_t n) { return std::vector<std::string>(n, result); };
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Rates are percentages of wins over wins plus losses, rounded to one decimal: 2 of 3 gives
    // 66.7, and 1 of 16, which is 6.25, gives 6.3. WON counts in any letter case and TIED is left
    // out of the total; of the other odd texts exactly one is counted as a loss, giving 4 games
    // and 75.0.
    const Case cases[] = {
        {{}, {0, 0, 0, 0.0}},
        {{"WON", "WON", "LOST"}, {3, 2, 1, 66.7}},
        {join({"WON"}, repeat("LOST", 7)), {8, 1, 7, 12.5}},
        {join({"WON"}, repeat("LOST", 15)), {16, 1, 15, 6.3}},
        {{"WON", "won", "Won", "CONCEDED", "TIED", "", "wön"}, {4, 3, 1, 75.0}},
        {{"WON", "TIED"}, {1, 1, 0, 100.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results.size());
        // A missing file reads as no games, so every count and the rate are zero.
        if (c.results.empty())
            fs::remove(file());
        else
            store_results(c.results);
        Json answer = get_match_stats();
        EXPECT_EQ(answer, to_json(c.expected));
        // The rate stays a JSON float even at 0 and 100.
        EXPECT_TRUE(answer["win_rate"].is_number_float());
    }
}

TEST_F(MatchCommands, RecentMatchesDecodeTheLimit) {
    std::vector<MatchRecord> history;
    // Stored newest first, with n running from 200 down to 1.
    for (uint64_t n = 200; n >= 1; --n) history.push_back(testing::numbered_record(n));
    write_text(file(), write_match_records(history));

    struct Case {
        Json args;
        size_t count;
    };
    // An absent or null limit and non-object args fall back to 20. Any limit above the 200 stored
    // records, up to UINT64_MAX, yields all of them, and 0 yields none.
    const Case cases[] = {
        {Json::object(), 20}, {{{"limit", nullptr}}, 20}, {Json::array({5}), 20},         {{{"limit", 0}}, 0},
        {{{"limit", 3}}, 3},  {{{"limit", 1000}}, 200},   {{{"limit", UINT64_MAX}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto answer = run_get_recent_matches(c.args, false);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->size(), c.count);
    }

    struct Bad {
        Json args;
        std::string error;
    };
    const std::string prefix = "invalid args `limit` for command `get_recent_matches`: ";
    // Any limit that is not a non-negative integer is refused with a type or value message.
    const Bad bad[] = {
        {{{"limit", -1}}, prefix + "invalid value: integer `-1`, expected usize"},
        {{{"limit", 2.5}}, prefix + "invalid type: floating point `2.5`, expected usize"},
        {{{"limit", "10"}}, prefix + "invalid type: string \"10\", expected usize"},
        {{{"limit", true}}, prefix + "invalid type: boolean `true`, expected usize"},
        {{{"limit", Json::array()}}, prefix + "invalid type: sequence, expected usize"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args.dump());
        auto answer = run_get_recent_matches(b.args, false);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), b.error);
    }
    // The command table's reader of the same key gives the same texts.
    auto table_limit = decode_arg(Json(-1), std::type_identity<RecentMatchLimit>{});
    ASSERT_FALSE(table_limit.ok());
    EXPECT_EQ(table_limit.error(), "invalid value: integer `-1`, expected usize");
    auto five = decode_arg(Json(5), std::type_identity<RecentMatchLimit>{});
    ASSERT_TRUE(five.ok());
    EXPECT_EQ(five->value, 5u);

    // A bytes payload is refused even when the key is absent, instead of taking the default limit.
    auto bytes = run_get_recent_matches(Json::object(), true);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), prefix +
                                 "command get_recent_matches expected a value for key limit but the IPC call "
                                 "used a bytes payload");
}

TEST_F(MatchCommands, RecentMatchesAnswerRecordsInTheirJsonForm) {
    MatchRecord r = testing::numbered_record(1);
    write_text(file(), write_match_records({r}));
    // legacy_id is omitted when unset, while absent optionals such as opponent_rank and
    // telemetry_id appear as null.
    Json answer = get_recent_matches(std::nullopt);
    ASSERT_EQ(answer.size(), 1u);
    const Json& record = answer[0];
    EXPECT_FALSE(record.contains("legacy_id"));
    EXPECT_TRUE(record["opponent_rank"].is_null());
    EXPECT_TRUE(record["telemetry_id"].is_null());
    EXPECT_EQ(record["deck_cards"][0]["name"], "无名") << "names come from the card data in force";
    // 1765000000 + n for record 1.
    EXPECT_EQ(record["created_at"], 1765000001u);

    // Every field travels: the answer is the compact form as a JSON value.
    r.legacy_id = "m_000001_3";
    r.opponent_rank = "Legend 7";
    r.telemetry_id = "m_t";
    r.deck_cards[1].name_en.reset();
    write_text(file(), write_match_records({r}));
    answer = get_recent_matches(std::nullopt);
    ASSERT_EQ(answer.size(), 1u);
    // After every optional field is set and one English name is cleared, the answer equals the
    // compact writer's text for the listed record, parsed back.
    EXPECT_EQ(answer[0], Json::parse(serialize_match_record(list_matches(std::nullopt).at(0))));
}

TEST_F(MatchCommands, RecentMatchesAreTheNewestByTimeWhateverTheStoredOrder) {
    // Stored order as an import leaves it: a live game first, then older games
    // replayed from logs, then one much newer game replayed last, beyond the
    // first `limit` stored records; two games share a time, one has none.
    struct Stored {
        uint64_t n;
        uint64_t created_at;
    };
    // Sorting by created_at puts the record with time 0 first, then runs from newest to oldest;
    // m_3 and m_4, both at 3000, keep their stored order. The limit applies after sorting, so m_7,
    // stored last, is among the first three.
    const Stored stored[] = {{1, 5000}, {2, 1000}, {3, 3000}, {4, 3000}, {5, 2000}, {6, 0}, {7, 9000}};
    std::vector<MatchRecord> history;
    for (const Stored& s : stored) {
        history.push_back(testing::numbered_record(s.n));
        history.back().created_at = s.created_at;
    }
    const std::string file_text = write_match_records(history);
    write_text(file(), file_text);

    auto ids = [](const Json& answer) {
        std::vector<std::string> out;
        for (const Json& record : answer) out.push_back(record["id"].get<std::string>());
        return out;
    };
    struct Case {
        std::optional<uint64_t> limit;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {3, {"m_6", "m_7", "m_1"}},
        {std::nullopt, {"m_6", "m_7", "m_1", "m_3", "m_4", "m_5", "m_2"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "absent");
        EXPECT_EQ(ids(get_recent_matches(c.limit)), c.ids);
    }
    EXPECT_EQ(read_text(file()), file_text) << "listing never rewrites the history";
    EXPECT_EQ(list_matches(2).at(1).id, "m_2") << "the store itself still lists in stored order";
}

TEST_F(MatchCommands, SaveRecordDecodesStrictlyAndLeavesTheFileAloneOnError) {
    Json record = Json::parse(serialize_match_record(testing::numbered_record(7)));
    ASSERT_TRUE(run_save_match_record({{"record", record}}, false).ok());
    ASSERT_TRUE(run_save_match_record({{"record", record}}, false).ok());
    // Saving the same record twice leaves one record, and the saved copy has a telemetry_id that
    // the numbered record lacks.
    auto listed = list_matches(std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].telemetry_id.has_value());
    // Snapshot of the file, which none of the failing saves below may change.
    const std::string bytes = read_text(file());

    const std::string prefix = "invalid args `record` for command `save_match_record`: ";
    Json no_result = record;
    no_result.erase("result");
    Json fraction = record;
    fraction["turns"] = 3.0;
    struct Bad {
        Json args;
        bool bytes_payload;
        std::string error;
    };
    // Args that are not an object, or that lack the key, report a missing key; a whole number
    // written as 3.0 is refused for a u32 field.
    const Bad bad[] = {
        {{{"record", no_result}}, false, prefix + "missing field `result`"},
        {{{"record", fraction}}, false, prefix + "invalid type: floating point `3.0`, expected u32"},
        {Json::object(), false, prefix + "command save_match_record missing required key record"},
        {Json::array({record}), false, prefix + "command save_match_record missing required key record"},
        {{{"record", "m_1"}}, false, prefix + "invalid type: string \"m_1\", expected struct MatchRecord"},
        {{{"record", record}},
         true,
         prefix + "command save_match_record expected a value for key record but the IPC call used a bytes "
                  "payload"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.error);
        auto answer = run_save_match_record(b.args, b.bytes_payload);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), b.error);
    }
    EXPECT_EQ(read_text(file()), bytes);

    // The array form is a record too.
    Json as_array = {"m_8", nullptr, "FT_WILD", "", "MAGE", "ROGUE", "WON", 7, 100, Json::array()};
    auto saved = run_save_match_record({{"record", as_array}}, false);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(saved->is_null());
    EXPECT_EQ(list_matches(std::nullopt).size(), 2u);
}

TEST_F(MatchCommands, ClearThenListAnswersAnEmptyArray) {
    // Clearing with no file yet still succeeds and answers null.
    auto cleared = clear_match_history();  // no file yet
    ASSERT_TRUE(cleared.ok());
    EXPECT_TRUE(cleared->is_null());
    store_results({"WON", "LOST"});
    ASSERT_TRUE(clear_match_history().ok());
    // Clearing removes the file, and both the list and the stats then read as empty.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(get_recent_matches(std::nullopt), Json::array());
    EXPECT_EQ(get_match_stats(), to_json(MatchStats{}));
}

}  // namespace
}  // namespace tarnwick::tracker
