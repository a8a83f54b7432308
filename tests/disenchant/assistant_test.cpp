// The disenchant assistant end to end: the real scene detection against a
// stand-in game and its LoadingScreen.log, stand-in clipboard and activation
// programs, the wizard on its own thread and the events it sends.
#include "disenchant/assistant.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.hpp"
#include "card_data/store.hpp"
#include "client_events/usage.hpp"
#include "client_events/usage_worker.hpp"
#include "collection/uncraftable.hpp"
#include "disenchant/stand_in_tools.hpp"
#include "game/stand_in_game.hpp"
#include "support/test_support.hpp"
#include "support/x_session.hpp"

namespace tarnwick::disenchant {
namespace {

using testing::GameProcessLock;
using testing::ScopedEnv;
using testing::StandInGame;
using testing::StandInTools;
using testing::TempDir;

// Fixed clock time in seconds; the fixture's clock takes it in milliseconds (× 1000).
constexpr uint64_t kNow = 1'800'000'000;
// The refund window ends one day (86,400 s) after kNow.
constexpr uint64_t kWindowEnd = kNow + 86'400;

// Builds an Epic target with names derived from the id. `normal` and `golden` are the copies to
// disenchant and `dust` is the estimate shown and counted.
DisenchantTarget target(const std::string& id, uint32_t normal, uint32_t golden, uint32_t dust) {
    DisenchantTarget t;
    t.card_id = id;
    t.card_name = "卡" + id;
    t.card_name_en = "Card " + id;
    t.rarity = Rarity::Epic;
    t.disenchant_normal = normal;
    t.disenchant_golden = golden;
    t.estimated_dust = dust;
    return t;
}

DisenchantPlan plan_of(std::vector<DisenchantTarget> targets) {
    DisenchantPlan plan;
    plan.targets = std::move(targets);
    return plan;
}

// Builds a manifest with one active refund window listing `ids`; a target outside those ids fails
// the refund-list check.
card_data::NerfManifest refund_list(std::vector<std::string> ids, uint64_t end = kWindowEnd) {
    card_data::NerfPatchInfo window;
    window.patch = "35.0.2";
    window.refund_end_timestamp = end;
    for (auto& id : ids)
        window.cards.push_back({id, "卡" + id, std::nullopt, "Epic", std::nullopt, std::nullopt});
    card_data::NerfManifest manifest;
    manifest.version = "1";
    manifest.last_updated = "t";
    manifest.active_refunds.push_back(window);
    return manifest;
}

// A data directory of its own, the game's log folder, card data carrying the
// refund list, no uncraftable cards, the usage service running, a fixed
// clock and stand-in tools.
class Assistant : public ::testing::Test {
protected:
    // Usage state is reset before the service starts, so counts in one test do not carry over from
    // earlier tests.
    void SetUp() override {
        client_events::reset_usage_state_for_testing();
        // Nothing listens there: uploads fail and the events stay queued.
        client_events::start_usage_service(home.path(), "client", "http://127.0.0.1:9");
        // Targets A, B and C are covered by the window ending at kWindowEnd; any other id is not.
        install_refund_list(refund_list({"A", "B", "C"}));
        collection::reset_uncraftable_dataset_for_test();
        collection::replace_uncraftable_dataset({}, {});
    }
    // Cancelling and then waiting for the running flag to clear keeps a wizard thread from
    // outliving its test.
    void TearDown() override {
        // A wizard still waiting is ended before the next test.
        flags.cancel_requested->store(true);
        testing::wait_until([&] { return !flags.assistant_running->load(); });
        card_data::reset_card_data_store_for_test();
        collection::reset_uncraftable_dataset_for_test();
        client_events::reset_usage_state_for_testing();
    }

    // Installs card data with empty metadata, carrying only the given refund manifest.
    void install_refund_list(card_data::NerfManifest manifest) {
        auto state = std::make_shared<card_data::CardDataState>();
        state->metadata = std::make_shared<const card_db::CardMetaMap>();
        state->nerfs = std::move(manifest);
        card_data::install_card_data_for_test(state);
    }

    // Writes two currMode lines into the log directory named by TARNWICK_HS_LOG_DIR; the second
    // line names the scene each test wants.
    void write_scene(const std::string& mode) {
        testing::write_text(logs.path() / "LoadingScreen.log", "currMode=STARTUP\ncurrMode=" + mode + "\n");
    }

    Result<Json> start(DisenchantPlan plan, std::optional<std::string> lang = std::nullopt,
                       std::optional<uint64_t> deadline = std::nullopt) {
        return start_disenchant(app, flags, std::move(plan), std::nullopt, std::move(lang), deadline);
    }

    // Events so far, waiting until `done` holds for them (30 s at most).
    std::vector<Json> events_until(const std::function<bool(const std::vector<Json>&)>& done) {
        testing::wait_until([&] {
            for (auto& e : shell::take_emitted_events(app)) {
                if (e.event == "automation-progress") events.push_back(e.payload);
            }
            return done(events);
        });
        return events;
    }
    // A run counts as closed when its last event is inactive and has an empty card name.
    static bool closed(const std::vector<Json>& events) {
        return !events.empty() && !events.back()["is_active"].get<bool>() &&
               events.back()["current_card_name"] == "";
    }

    TempDir home;
    TempDir logs;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv log_env{"TARNWICK_HS_LOG_DIR", logs.path().string()};
    // Sets the test clock to kNow in milliseconds; set_test_clock_ms moves it later.
    ScopedTestClock clock{static_cast<int64_t>(kNow) * 1000};
    shell::AppHandle app = shell::make_test_app({}, {});
    // Four flags shared with the wizard thread, all starting false.
    AssistFlags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    std::vector<Json> events;
};

TEST_F(Assistant, RefusalsComeInOrderAndChangeNothing) {
    GameProcessLock lock;
    StandInTools tools;
    struct Case {
        const char* name;
        std::vector<DisenchantTarget> targets;
        std::optional<uint64_t> deadline;
        const char* scene;  // nullptr: no game runs
        std::string expected;
    };
    const Case cases[] = {
        {"deadline is now", {target("A", 1, 0, 100)}, kNow, "COLLECTIONMANAGER", kRefundExpiredText},
        {"deadline passed", {target("A", 1, 0, 100)}, kNow - 1, "COLLECTIONMANAGER", kRefundExpiredText},
        {"no targets with a deadline", {}, kWindowEnd, "COLLECTIONMANAGER", kRefundListChangedText},
        {"target in no window",
         {target("A", 1, 0, 100), target("Z", 1, 0, 5)},
         kWindowEnd,
         "COLLECTIONMANAGER",
         kRefundListChangedText},
        {"window ends before the deadline",
         {target("A", 1, 0, 100)},
         kWindowEnd + 1,
         "COLLECTIONMANAGER",
         kRefundListChangedText},
        // The list is checked before the scene: no game needs to run.
        {"uncovered target, no game", {target("Z", 1, 0, 5)}, kWindowEnd, nullptr, kRefundListChangedText},
        {"no game", {target("A", 1, 0, 100)}, kWindowEnd, nullptr, kSceneWarningText},
        {"main menu", {target("A", 1, 0, 100)}, kWindowEnd, "HUB", kSceneWarningText},
        {"no deadline, in a game", {target("A", 1, 0, 100)}, std::nullopt, "TOURNAMENT", kSceneWarningText},
    };
    // Baseline so the test can check that no refusal sends a usage message.
    const uint64_t sent = client_events::usage_messages_sent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The game lives only for one iteration, so cases whose scene is nullptr run with no game
        // at all.
        std::optional<StandInGame> game;
        if (c.scene) {
            game.emplace();
            write_scene(c.scene);
        }
        // Set before each refused start to show that a refusal leaves the flags alone.
        flags.advance_requested->store(true);
        auto answer = start(plan_of(c.targets), "enUS", c.deadline);
        ASSERT_FALSE(answer.ok());
        // Order of checks: a deadline at or before now means expired, then the refund-list check,
        // then the scene.
        EXPECT_EQ(answer.error(), c.expected);
        EXPECT_FALSE(flags.assistant_running->load());
        EXPECT_TRUE(flags.advance_requested->load()) << "flags untouched";
    }
    EXPECT_TRUE(shell::take_emitted_events(app).empty());
    EXPECT_EQ(tools.copied(), "");
    EXPECT_EQ(client_events::usage_messages_sent(), sent);
}

TEST_F(Assistant, AnEmptyPlanCompletesAtOnceWithoutAUsageEvent) {
    GameProcessLock lock;
    StandInTools tools;
    StandInGame game;
    write_scene("COLLECTIONMANAGER");
    const uint64_t sent = client_events::usage_messages_sent();
    // With no language given, the texts come in Chinese.
    auto answer = start(plan_of({}));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    auto seen = events_until(closed);
    // An empty plan sends only the closing event: zero steps and zero dust.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(
        seen[0].dump(),
        R"({"is_active":false,"current_step":0,"total_steps":0,"current_card_name":"","current_card_name_en":null,)"
        R"("gained_dust":0,"is_paused":false,"log_message":"向导已完成。按已确认操作估算获得 0 尘","mode":"assist",)"
        R"("is_waiting_user_confirm":false})");
    EXPECT_FALSE(flags.assistant_running->load());
    EXPECT_EQ(client_events::usage_messages_sent(), sent);
    EXPECT_EQ(tools.copied(), "");
}

TEST_F(Assistant, AdvanceAndSkipWalkThePlanAndCountOnlyConfirmedDust) {
    GameProcessLock lock;
    StandInTools tools;
    StandInGame game;
    write_scene("COLLECTIONMANAGER");
    const uint64_t sent = client_events::usage_messages_sent();
    // A confirmation left over from before is cleared by the start.
    flags.advance_requested->store(true);
    // A has 1 normal copy and +100 dust, B has no copies, and C has 2 normal and 1 golden for
    // +400. The deadline is the end of the window.
    auto answer = start(plan_of({target("A", 1, 0, 100), target("B", 0, 0, 50), target("C", 2, 1, 400)}),
                        "enUS", kWindowEnd);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // A successful start sends exactly one usage message.
    EXPECT_EQ(client_events::usage_messages_sent(), sent + 1) << "disenchant_started";

    // The first event waits on card 1 of 3, whose English name has been copied.
    auto seen = events_until([](const auto& e) { return e.size() >= 1; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["is_active"], true);
    EXPECT_EQ(seen[0]["is_waiting_user_confirm"], true);
    EXPECT_EQ(seen[0]["current_step"], 1);
    EXPECT_EQ(seen[0]["total_steps"], 3);
    EXPECT_EQ(seen[0]["current_card_name"], "卡A");
    EXPECT_EQ(seen[0]["current_card_name_en"], "Card A");
    EXPECT_EQ(
        seen[0]["log_message"],
        "Card 1/3: Copied \"Card A\" to clipboard! Paste into search with Ctrl+V to disenchant 1 Normal "
        "(est. +100 Dust)");
    EXPECT_EQ(seen[0]["mode"], "assist");

    // A second start while the wizard runs changes nothing.
    auto again = start(plan_of({target("A", 1, 0, 100)}));
    // A start while the wizard runs answers ok with null and sends no second usage message.
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, nullptr);
    EXPECT_EQ(client_events::usage_messages_sent(), sent + 1);

    // Advancing confirms A and adds its 100. B has no copies and is passed over, so the step jumps
    // to 3.
    flags.advance_requested->store(true);
    seen = events_until([](const auto& e) { return e.size() >= 2; });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["current_step"], 3) << "the target without copies is skipped";
    EXPECT_EQ(seen[1]["gained_dust"], 100);
    EXPECT_EQ(
        seen[1]["log_message"],
        "Card 3/3: Copied \"Card C\" to clipboard! Paste into search with Ctrl+V to disenchant 1 Golden & 2 "
        "Normal (est. +400 Dust)");

    // Skipping C ends the run. Skipped dust is not counted, so the total stays at 100.
    flags.skip_requested->store(true);
    seen = events_until(closed);
    ASSERT_EQ(seen.size(), 3u) << "no second wizard";
    EXPECT_EQ(seen[2]["current_step"], 3);
    EXPECT_EQ(seen[2]["total_steps"], 3);
    EXPECT_EQ(seen[2]["gained_dust"], 100);
    EXPECT_EQ(seen[2]["log_message"], "Wizard completed. Estimated dust from confirmed actions: 100");
    EXPECT_EQ(seen[2]["current_card_name_en"], nullptr);
    EXPECT_TRUE(testing::wait_until([&] { return !flags.assistant_running->load(); }));
    // Only the copied cards put their English names on the clipboard, and each brought the game
    // forward once.
    EXPECT_EQ(tools.copied(), "Card A\nCard C\n");
    EXPECT_EQ(tools.activations(), "activated\nactivated\n");
}

TEST_F(Assistant, CancelWhileWaitingEndsWithTheStoppedText) {
    GameProcessLock lock;
    // The first argument 0 keeps the clipboard working.
    StandInTools tools(0, 1);  // the game never comes forward: ignored
    StandInGame game;
    write_scene("COLLECTIONMANAGER");
    ASSERT_TRUE(start(plan_of({target("A", 0, 2, 800), target("C", 1, 0, 100)})).ok());
    auto seen = events_until([](const auto& e) { return e.size() >= 1; });
    // Default language: the message names 卡A and its 2 golden copies for +800.
    EXPECT_EQ(seen[0]["log_message"],
              "第 1/2 张：已复制卡名【卡A】到剪贴板！请在搜索框按 Ctrl+V 粘贴并分解 2 张金色 (预估 +800 尘)");
    flags.cancel_requested->store(true);
    seen = events_until(closed);
    // Cancelling while the wizard waits gives only the stopped text, and the step drops back to 0.
    ASSERT_EQ(seen.size(), 2u) << "no cancellation notice while waiting";
    EXPECT_EQ(seen[1]["log_message"], "向导已停止。");
    EXPECT_EQ(seen[1]["current_step"], 0);
    EXPECT_EQ(tools.copied(), "卡A\n");
}

TEST_F(Assistant, AFailingClipboardStopsTheRun) {
    GameProcessLock lock;
    // The clipboard tool fails.
    StandInTools tools(1);
    StandInGame game;
    write_scene("COLLECTIONMANAGER");
    // "en-US" also selects English texts.
    ASSERT_TRUE(start(plan_of({target("A", 1, 0, 100)}), "en-US").ok());
    auto seen = events_until(closed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["log_message"], "Clipboard copy failed; wizard stopped.");
    EXPECT_EQ(seen[0]["current_step"], 0);
    EXPECT_FALSE(flags.assistant_running->load());
    // The failure stops the run before the game is brought forward.
    EXPECT_EQ(tools.activations(), "") << "the game is not brought forward";
}

TEST_F(Assistant, TheDeadlinePassingWhileWaitingStopsTheRun) {
    GameProcessLock lock;
    StandInTools tools;
    StandInGame game;
    write_scene("COLLECTIONMANAGER");
    ASSERT_TRUE(start(plan_of({target("A", 1, 0, 100)}), "enUS", kWindowEnd).ok());
    events_until([](const auto& e) { return e.size() >= 1; });
    // Moving the clock to exactly the window end counts as expired, just as the "deadline is now"
    // refusal does.
    set_test_clock_ms(static_cast<int64_t>(kWindowEnd) * 1000);
    auto seen = events_until(closed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["log_message"], "Refund expired; wizard stopped.");
    EXPECT_EQ(seen[1]["current_step"], 0);
}

}  // namespace
}  // namespace tarnwick::disenchant
