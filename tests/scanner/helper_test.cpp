// The built helper as the main program starts it: its modes and documents,
// its watchdogs and authorization, and the observe loop's lines and end.
// Tests that need a game start a stand-in (a long-running program under the
// game's name); all of them hold the lock that keeps other tests' stand-ins
// out of the way.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "game/stand_in_game.hpp"
#include "scanner/helper_process.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The path of the built helper, given to the test at build time through this macro.
const std::string kHelper = TARNWICK_SCANNER_BINARY;
// --authorize-only prints this document with no trailing newline, while --check and the failure
// documents end in one.
const std::string kEmptySuccess = R"({"success":true,"cards":[],"decks":[]})";

// The message is pasted in without JSON escaping, so callers pass text without quotes or
// backslashes.
std::string failure(const std::string& code, const std::string& message) {
    return R"({"success":false,"error_code":")" + code + R"(","error_message":")" + message +
           R"(","cards":[],"decks":[]})" + "\n";
}

// A document with an attached reader and the given memory and settings.
Json document(Json memory, Json reader = Json::object(), Json system = Json::object()) {
    // attached defaults to true, but a value the caller set in reader is kept.
    reader["attached"] = reader.value("attached", true);
    // ordered_json keeps system, reader, memory in this order in the written file.
    return Json{{"system", system}, {"reader", reader}, {"memory", memory}};
}

// The lock is held for the whole test. The memory file lives in the test's own directory, and the
// environment variable points the helper at it. dir is declared before memory_path, which reads
// it, and memory_path before env, which reads it.
struct HelperTest : ::testing::Test {
    GameProcessLock lock;
    TempDir dir;
    std::filesystem::path memory_path = dir.path() / "game-memory.json";
    ScopedEnv env{"TARNWICK_GAME_MEMORY", memory_path.string()};
    void write(const Json& doc) { write_game_memory(memory_path, doc); }
};

TEST_F(HelperTest, ModesWithoutAGame) {
    // A process of the game's name that this test did not start is not its
    // game.
    OutsideGame outside;
    // --check prints the empty success document with a newline and exits 0, even alongside a mode
    // flag and with no game of its own running.
    auto check = run_to_end(kHelper, {"--check", "--observe-game"});
    EXPECT_EQ(check.out, kEmptySuccess + "\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 0);

    auto authorize = run_to_end(kHelper, {"--authorize-only", "--active-deck"});
    EXPECT_EQ(authorize.out, kEmptySuccess);
    EXPECT_EQ(authorize.status, 0);

    // Each mode that needs a game prints GAME_NOT_RUNNING on stdout and still exits with status 0.
    // Unknown arguments change neither.
    for (auto args : {std::vector<std::string>{"--active-deck"}, std::vector<std::string>{"--observe-game"},
                      std::vector<std::string>{"--match-type", "ARENA", "--unknown"}}) {
        auto run = run_to_end(kHelper, args);
        EXPECT_EQ(run.out, failure("GAME_NOT_RUNNING", "Hearthstone process not found"));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST_F(HelperTest, AuthorizeOnlyReportsTheSystemsAnswer) {
    // The system section scripts the authorization answers. A refused interactive request and a
    // failed initialization are both AUTHORIZATION_FAILED, and both messages carry the scripted
    // status.
    write(document(Json::object(), Json::object(), {{"auth", {{"interactive_status", -60006}}}}));
    EXPECT_EQ(run_to_end(kHelper, {"--authorize-only"}).out,
              failure("AUTHORIZATION_FAILED",
                      "macOS memory access authorization was canceled or denied (-60006). "
                      "Retry the collection scan and allow access."));
    write(document(Json::object(), Json::object(), {{"auth", {{"create_status", -60008}}}}));
    EXPECT_EQ(run_to_end(kHelper, {"--authorize-only"}).out,
              failure("AUTHORIZATION_FAILED", "Could not initialize macOS authorization (-60008)."));
}

TEST_F(HelperTest, CollectionScanDocument) {
    StandInGame game;
    // Trace: the entry with an empty cardId is dropped, and the premium copy of CS2_029 gets its
    // own entry with trial defaulting to 0. The deck's count of 2 expands to two ids in card_ids,
    // and the sideboard card ETC_081 is added there but not to main_deck_card_ids.
    write(document({{"battleTag", "Name#1234"},
                    {"accountId", {{"hi", 144115198130930503LL}, {"lo", 2}}},
                    {"collection",
                     {{"cards",
                       {{{"cardId", "CS2_029"}, {"count", 2}, {"premium", 0}, {"trial", 0}},
                        {{"cardId", ""}, {"count", 1}},
                        {{"cardId", "CS2_029"}, {"count", 1}, {"premium", 1}}}}}},
                    {"decks",
                     {{{"id", 9007199254740993LL},
                       {"name", "Big/Small"},
                       {"cards", {{{"cardId", "CS2_029"}, {"count", 2}}}},
                       {"sideboards", {{"ETC_080", {{{"cardId", "ETC_081"}, {"count", 1}}}}}}}}}}));
    auto run = run_to_end(kHelper, {});
    EXPECT_EQ(
        run.out,
        R"({"success":true,"battle_tag":"Name#1234","account_id":{"hi":144115198130930503,"lo":2},)"
        R"("cards":[{"card_id":"CS2_029","count":2,"premium":0,"trial":0},)"
        R"({"card_id":"CS2_029","count":1,"premium":1,"trial":0}],)"
        R"("decks":[{"id":"9007199254740993","name":"Big\/Small","card_ids":["CS2_029","CS2_029","ETC_081"],)"
        R"("main_deck_card_ids":["CS2_029","CS2_029"]}]})"
        "\n");
    EXPECT_EQ(run.err, "");

    // A collection with no cards fails with NOT_IN_COLLECTION instead of succeeding with an empty
    // list.
    write(document({{"battleTag", "Name#1234"}, {"collection", {{"cards", Json::array()}}}}));
    EXPECT_EQ(run_to_end(kHelper, {}).out,
              failure("NOT_IN_COLLECTION", "Collection memory empty. Please open 'My Collection' screen."));
    // A missing or unreadable document reads as a reader that is not attached.
    write_text(memory_path, "{not json");
    // With no attached reader, --active-deck prints an empty array rather than a failure document.
    EXPECT_EQ(run_to_end(kHelper, {"--active-deck"}).out, "[]\n");
}

TEST_F(HelperTest, ScanWatchdogWritesTheOnlyDocumentAfterTwelveSeconds) {
    StandInGame game;
    // getCollection is delayed 20 s, longer than the scan watchdog.
    write(document({{"battleTag", "A#1"}, {"collection", {{"cards", {{{"cardId", "X"}, {"count", 1}}}}}}},
                   {{"delay_ms", {{"getCollection", 20000}}}}));
    auto run = run_to_end(kHelper, {});
    // The whole stdout is compared, so the timeout document must be the only output. The elapsed
    // bounds place the watchdog at about 12 s.
    EXPECT_EQ(run.out, failure("SCAN_TIMEOUT",
                               "Hearthstone memory scan did not respond. Open 'My Collection' and retry."));
    EXPECT_GE(run.elapsed, 11900ms);
    EXPECT_LT(run.elapsed, 16000ms);
    EXPECT_EQ(run.status, 0);
}

TEST_F(HelperTest, AFifoAsTheMemoryFileIsNoDocumentAndNeverHangs) {
    StandInGame game;
    // Nobody writes to it for far longer than any watchdog.
    HostileFifo fifo(memory_path, 120s);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--active-deck"}, "[]\n"},
        {{"--authorize-only"}, kEmptySuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // A 30 s limit makes a hang end this run instead of lasting the FIFO's 120 s.
        auto run = run_to_end(kHelper, c.args, 30s);
        EXPECT_EQ(run.out, c.out);
        EXPECT_LT(run.elapsed, 5000ms);  // no watchdog had to end it
    }
}

TEST_F(HelperTest, ScanWatchdogStartsAfterTheAuthorization) {
    StandInGame game;
    // 2 s of authorization plus an 11 s collection delay is 13 s in all, longer than 12 s. The
    // scan still succeeds because its watchdog starts only after authorization, and 11 s is under
    // 12 s.
    write(document({{"battleTag", "A#1"}, {"collection", {{"cards", {{{"cardId", "X"}, {"count", 1}}}}}}},
                   {{"delay_ms", {{"getCollection", 11000}}}}, {{"auth", {{"delay_ms", 2000}}}}));
    auto run = run_to_end(kHelper, {});
    EXPECT_EQ(
        run.out,
        R"({"success":true,"battle_tag":"A#1","cards":[{"card_id":"X","count":1,"premium":0,"trial":0}],)"
        R"("decks":[]})"
        "\n");
    EXPECT_GE(run.elapsed, 13000ms);
}

TEST_F(HelperTest, SilentAuthorizationFailsAtOnceOrTimesOut) {
    StandInGame game;
    // A scripted silent refusal returns PERMISSION_REQUIRED as soon as the answer arrives.
    write(document(Json::object(), Json::object(), {{"auth", {{"silent_status", -60007}}}}));
    auto refused = run_to_end(kHelper, {"--active-deck"});
    EXPECT_EQ(refused.out, failure("PERMISSION_REQUIRED",
                                   "Open the collection scanner and complete the macOS "
                                   "authorization prompt before reading Hearthstone memory."));
    EXPECT_LT(refused.elapsed, 2500ms);  // not the 3 s watchdog

    // A 10 s authorization delay is cut off by the 3 s watchdog, hence the 2.9 s to 8 s window.
    write(document(Json::object(), Json::object(), {{"auth", {{"delay_ms", 10000}}}}));
    auto hung = run_to_end(kHelper, {"--observe-game"});
    EXPECT_EQ(hung.out, failure("AUTHORIZATION_TIMEOUT",
                                "macOS authorization was not completed. Retry the collection "
                                "scan and confirm the system authorization prompt."));
    EXPECT_GE(hung.elapsed, 2900ms);
    EXPECT_LT(hung.elapsed, 8000ms);

    // A collection scan asks with the prompt; a refusal carries the status.
    write(document(Json::object(), Json::object(), {{"auth", {{"interactive_status", -60006}}}}));
    EXPECT_EQ(run_to_end(kHelper, {}).out,
              failure("AUTHORIZATION_FAILED",
                      "macOS memory access authorization was canceled or denied (-60006). "
                      "Retry the collection scan and allow access."));
}

// Each observe line is one JSON object.
Json observed(const std::string& line) { return Json::parse(line); }

Json deck_selection_memory() {
    // Two decks, with the picker state and the visible page both selecting 1001.
    return {{"decks",
             {{{"id", 1001},
               {"name", "Mage"},
               {"hero", "HERO_08"},
               {"type", 1},
               {"formatType", 1},
               {"cards", {{{"cardId", "CS2_029"}, {"count", 2}}}}},
              {{"id", 1004},
               {"name", "Warrior"},
               {"type", 4},
               {"cards", {{{"cardId", "CS2_106"}, {"count", 1}}}}}}},
            {"sceneMgrState", {{"mode", 8}, {"transitioning", false}}},
            {"deckPickerState", {{"selectedDeck", 1001}, {"visualsFormatType", 1}}},
            {"deckPickerDecksOnPage", {{{"isSelected", true}, {"deckId", 1001}}}}};
}

TEST_F(HelperTest, ObserveFollowsTheDocument) {
    StandInGame game;
    write(document(deck_selection_memory(), Json::object(), {{"frontmost_is_game", true}}));
    // The helper keeps running and printing lines until the reader is destroyed or the game ends.
    LineReader helper(kHelper, {"--observe-game"});
    auto first = helper.next_line(5s);
    ASSERT_TRUE(first);
    Json line = observed(*first);
    EXPECT_EQ(line["scene_mode"], 8);
    EXPECT_EQ(line["game_focused"], true);
    EXPECT_EQ(line["format"], "WILD");
    EXPECT_EQ(line["selected_deck"]["id"], "1001");

    Json brawl = deck_selection_memory();
    brawl["sceneMgrState"]["mode"] = 14;
    // Only the scene mode changes and a top-level selectedDeck is added. deckPickerState still
    // names 1001, yet the expected line for the new scene has no selected_deck.
    brawl["selectedDeck"] = 1004;
    write(document(brawl, Json::object(), {{"frontmost_is_game", true}}));
    const auto rewritten = std::chrono::steady_clock::now();
    std::optional<Json> changed;
    // Lines about the old document may still arrive and are skipped. The loop stops at the first
    // line with scene 14, or when 3 s pass with no line.
    while (auto next = helper.next_line(3s)) {
        Json l = observed(*next);
        if (l["scene_mode"] == 14) {
            changed = l;
            break;
        }
    }
    ASSERT_TRUE(changed);
    // The new scene must show up within a second of the rewrite, which bounds how long the observe
    // loop may take to notice a change.
    EXPECT_LT(std::chrono::steady_clock::now() - rewritten, 1000ms);
    EXPECT_EQ((*changed)["format"], "STANDARD");
    EXPECT_FALSE(changed->contains("selected_deck"));
}

TEST_F(HelperTest, ObserveEndsWithTheGame) {
    StandInGame game;
    write(document(deck_selection_memory()));
    LineReader helper(kHelper, {"--observe-game"});
    ASSERT_TRUE(helper.next_line(5s));
    game.end();
    // When the game ends the helper's output must reach end of file within a second. The partial()
    // check then requires the output to stop on a line end, with no half-written line left.
    auto ended = helper.wait_for_end(5s);
    ASSERT_TRUE(ended);
    EXPECT_LT(*ended, 1000ms);
    EXPECT_TRUE(helper.partial().empty() || helper.partial().back() == '\n');
}

TEST_F(HelperTest, ObserveEndsWithItsParent) {
    StandInGame game;
    write(document(deck_selection_memory()));
    // A shell stands in for the main program; the helper is its child and
    // shares its standard output with us.
    LineReader parent("/bin/sh", {"-c", "\"$0\" --observe-game & wait", kHelper});
    ASSERT_TRUE(parent.next_line(5s));
    ::kill(parent.pid(), SIGKILL);
    // The pipe closes only when the helper exits too, so end of file within a second shows the
    // helper noticed its parent was killed and stopped.
    auto ended = parent.wait_for_end(5s);
    ASSERT_TRUE(ended);
    EXPECT_LT(*ended, 1000ms);
    EXPECT_TRUE(parent.partial().empty() || parent.partial().back() == '\n');
}

}  // namespace
}  // namespace tarnwick::testing
