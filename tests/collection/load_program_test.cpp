// load_collection and the advisors' empty reply through the real program on
// its headless backend, with the real helper reading a game-memory document
// and a stand-in game; and the disenchant strategies' answers.
#include <gtest/gtest.h>

#include "game/stand_in_game.hpp"
#include "scanner/helper_process.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A craftable card of the built-in card database.
constexpr const char* kCard = "CS1_069";

// Builds one entry of the game-memory collection list. The scan test expects trial copies to be
// taken off count: count 3 with trial 1 gives 2 normal copies, and count 1 with premium 1 gives 1
// golden copy.
Json card_entry(int count, int premium, int trial) {
    return {{"cardId", kCard}, {"count", count}, {"premium", premium}, {"trial", trial}};
}

// Wraps the given entries in a document with an attached reader, a battle tag and one deck, id 7,
// holding two copies of kCard. The scan test expects that deck's card_ids to list kCard once per
// copy.
Json memory_with(Json cards) {
    return {{"reader", {{"attached", true}}},
            {"memory",
             {{"battleTag", "Name#1234"},
              {"collection", {{"cards", std::move(cards)}}},
              {"decks", {{{"id", 7}, {"name", "Mage"}, {"cards", {{{"cardId", kCard}, {"count", 2}}}}}}}}}};
}

// The cache path is where the tests expect the program to save under the temporary home. child is
// made only by start(), so every test must call start() before ask().
struct LoadProgram : ::testing::Test {
    GameProcessLock lock;
    TempDir home;
    fs::path memory = home.path() / "game-memory.json";
    fs::path cache =
        home.path() / "Library" / "Application Support" / "com.tarnwick.app" / "collection_cache.json";
    std::unique_ptr<Child> child;

    // Points the program at this test's memory document and the real scanner helper, then blocks
    // until the child prints a line holding "ready". Until then, requests could go unanswered.
    void start() {
        ChildOptions o = headless_options(home.path());
        o.env["TARNWICK_GAME_MEMORY"] = memory.string();
        o.env["TARNWICK_SCANNER_HELPER"] = TARNWICK_SCANNER_BINARY;
        child = std::make_unique<Child>(TARNWICK_BINARY, o);
        ASSERT_TRUE(child->wait_for([](const Json& l) { return l.contains("ready"); }));
    }
    // Returns the reply's "ok" value, else its "error" value, else an empty string. A request with
    // no answer within kHangBound gives null, as does an "ok" that is null.
    Json ask(int id, const std::string& command, Json args = Json::object()) {
        child->send_line(Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
        auto answer = child->wait_for(answer_to(id), kHangBound);
        return answer ? (*answer).value("ok", Json((*answer).value("error", ""))) : Json();
    }
};

// No memory document is written here, and no cache exists.
TEST_F(LoadProgram, NoGameNoCacheAndNoCollection) {
    start();
    Json reply = ask(1, "load_collection");
    // The missing game is reported inside a normal reply, with empty lists, not as a request
    // error.
    EXPECT_EQ(reply, (Json{{"cards", Json::array()},
                           {"decks", Json::array()},
                           {"error", "[GAME_NOT_RUNNING] Hearthstone process not found"}}));
    EXPECT_EQ(ask(2, "get_cached_collection"), nullptr);
    // Comparing the dump of an ordered_json pins the key order. It also checks that the absent
    // date and best pack are written as null, not left out.
    EXPECT_EQ(ask(3, "get_pack_advisor_data").dump(),
              R"({"collection_available":false,"collection_updated_at":null,"best_standard_pack":null,)"
              R"("standard_packs":[],"wild_packs":[]})");
}

TEST_F(LoadProgram, ScanSumsOwnedCopiesSavesThemAndFallsBackToTheCache) {
    // Kept in scope through all three loads below.
    StandInGame game;
    write_game_memory(memory, memory_with({card_entry(3, 0, 1), card_entry(1, 1, 0)}));
    start();
    Json reply = ask(1, "load_collection");
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ(reply["error"], nullptr);
    ASSERT_EQ(reply["cards"].size(), 1u);
    EXPECT_EQ(reply["cards"][0]["normal_count"], 2);
    EXPECT_EQ(reply["cards"][0]["golden_count"], 1);
    EXPECT_EQ(reply["decks"][0]["card_ids"], (Json{kCard, kCard}));
    // A good scan saves the cache, and a later read returns the same cards.
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_EQ(ask(2, "get_cached_collection")["cards"], reply["cards"]);

    // Every copy on trial: no card, the cached lists and SCAN_FAILED.
    write_game_memory(memory, memory_with({card_entry(1, 0, 1)}));
    // Every copy here is on trial, so nothing is owned. The reply keeps the cards saved by the
    // first scan and adds SCAN_FAILED.
    Json failed = ask(3, "load_collection");
    EXPECT_EQ(failed["error"], "SCAN_FAILED");
    EXPECT_EQ(failed["cards"], reply["cards"]);

    // A cache that cannot be written does not fail a good scan.
    fs::remove(cache);
    // Putting a directory where the cache file goes makes the save fail.
    fs::create_directories(cache / "blocked");
    write_game_memory(memory, memory_with({card_entry(2, 0, 0)}));
    Json unsaved = ask(4, "load_collection");
    EXPECT_EQ(unsaved["error"], nullptr);
    EXPECT_EQ(unsaved["cards"][0]["normal_count"], 2);
    // Closing the program's input should let it end with status 0.
    child->close_input();
    EXPECT_EQ(child->wait_exit(), 0);
}

// The strategies answer with text they write themselves; through the real
// program it must read as the plan, names with quotes, backslashes and line
// breaks included, and the next request must still be answered.
TEST(StrategyProgram, PlansReachThePageAsTheirValues) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    // Works like the fixture's ask, but waits for as long as wait_for's default allows.
    auto ask = [&child](int id, const std::string& command, Json args) {
        child.send_line(Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
        auto answer = child.wait_for(answer_to(id));
        return answer ? (*answer).value("ok", Json((*answer).value("error", ""))) : Json();
    };
    // Chinese characters, a quoted part, a backslash and a newline. Each must survive JSON
    // escaping both ways and reach card_name unchanged.
    const std::string name = "引号\"名\"\\\n";
    Json card = {{"id", "X1"},
                 {"name", name},
                 {"name_en", nullptr},
                 {"rarity", "Epic"},
                 {"cost", 3},
                 {"card_class", "Mage"},
                 {"is_craftable", true},
                 {"is_in_current_standard", false},
                 {"normal_count", 1},
                 {"golden_count", 2},
                 {"refund_multiplier", 1.0},
                 {"is_gift_card", false}};
    const Json target = {
        {"card_id", "X1"},         {"card_name", name},
        {"card_name_en", nullptr}, {"rarity", "Epic"},
        {"disenchant_normal", 1},  {"disenchant_golden", 2},
        {"estimated_dust", 900},   {"reason", "激进模式: 未在任何现有卡组中，全部分解 (1普/2金)"},
        {"is_gift_card", false},   {"is_in_current_standard", false}};
    // With keep_deck_cards set but no decks, no copy is held back, so all 1 normal and 2 golden
    // copies are targeted.
    Json aggressive =
        ask(1, "evaluate_aggressive",
            {{"cards", {card}},
             {"decks", Json::array()},
             {"config", {{"keep_deck_cards", true}, {"rarities", {"Epic"}}, {"wild_only", false}}}});
    EXPECT_EQ(aggressive, (Json{{"targets", {target}},
                                {"total_normal_count", 1},
                                {"total_golden_count", 2},
                                {"total_dust", 900}}));
    Json safe = ask(2, "evaluate_safe", {{"cards", {card}}, {"config", {"PreferNormal", false}}});
    ASSERT_TRUE(safe.is_object()) << safe.dump();
    EXPECT_EQ(safe["total_dust"], 900);
    EXPECT_EQ(safe["targets"][0]["reason"], "退环境分解: 分解全部1普2金狂野卡");
    // The third answer shows the program still responds after the unusual name. The strategy
    // requests save no cache.
    EXPECT_EQ(ask(3, "get_cached_collection", Json::object()), nullptr);
}

}  // namespace
}  // namespace tarnwick::testing
