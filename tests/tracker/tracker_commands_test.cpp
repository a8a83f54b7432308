/*
 * Drives the tracker's start, stop, state and log-config commands against a temporary home folder
 * that holds one log file. It watches the console and the emitted events for what the watcher
 * thread does. Each test builds a CommandHome, which points HOME at the folder, clears the two
 * log-location variables, writes the log and captures console output. Its destructor stops a
 * watcher that is still running and waits for the stop message, so no thread outlives the test.
 * Waits are bounded polls with short sleeps, followed by a pause that gives an unwanted second
 * message time to appear.
 */
#include "tracker/tracker_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "game/stand_in_game.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"
#include "tracker/log_watcher/log_config.hpp"
#include "tracker/log_watcher/power_log.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConsoleCapture;
using testing::ScopedEnv;
using testing::TempDir;

struct CommandHome {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    // Cleared so that only the log under the temporary home is found.
    ScopedEnv extra_env{kExtraLogDirEnv, std::nullopt};
    ScopedEnv config_env{kLogConfigEnv, std::nullopt};
    fs::path log =
        home.path() / "Library" / "Logs" / "Unity" / "Hearthstone_2024_05_01_10_00_00" / "Power.log";
    shell::AppHandle app = shell::make_test_app(shell::Builder{}, shell::Context{});
    TrackerHandles state = new_tracker_handles();
    ConsoleCapture console;

    CommandHome() {
        fs::create_directories(log.parent_path());
        testing::write_text(log, "first line\n");
    }
    // The stop messages are counted first, so the wait below looks for a new one and not one an
    // earlier stop already printed.
    ~CommandHome() {
        if (state.tracker_running->load()) {
            size_t before = console.count("[Tracker] Watcher thread stopped.");
            (void)stop_tracker(state);
            console.wait_for("[Tracker] Watcher thread stopped.", before + 1);
        }
    }
};

TEST(TrackerCommands, TwoStartsAnswerNullAndRunOneWatcherUntilStopped) {
    CommandHome home;
    const std::string switching = "[Tracker] Switching to latest Power.log: " + home.log.string();
    // The second start, made while the watcher runs, must also answer null; the single switch
    // message counted below shows it started no second watcher.
    for (int call = 0; call < 2; ++call) {
        auto answer = start_tracker(home.app, home.state);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    ASSERT_TRUE(home.console.wait_for(switching));
    // Gives a duplicate watcher time to print its own switch message before the count.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(home.console.count(switching), 1u);
    {
        std::shared_lock lock(home.state.tracker_state->lock);
        EXPECT_EQ(home.state.tracker_state->state.log_path, home.log.string());
    }

    EXPECT_TRUE(stop_tracker(home.state).is_null());
    ASSERT_TRUE(home.console.wait_for("[Tracker] Watcher thread stopped."));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(home.console.count("[Tracker] Watcher thread stopped."), 1u);
}

// The state is put into a new game before the watcher starts, so the crash check that runs during
// a match has a match to reset.
TEST(TrackerCommands, CrashResetReachesTheWindowsAsAnUpdate) {
    testing::GameProcessLock no_game;
    CommandHome home;
    {
        std::unique_lock lock(home.state.tracker_state->lock);
        reset_for_new_game(home.state.tracker_state->state);
    }
    ASSERT_TRUE(start_tracker(home.app, home.state).ok());
    // The crash check runs every 14th tick of 150 ms during a match.
    ASSERT_TRUE(home.console.wait_for(
        "[Tracker] Hearthstone process crashed or exited unexpectedly. Resetting match state.", 1, 5s));
    // The switch to the log also starts the import of past matches, which ends
    // with "dashboard-refresh"; the reset itself is one tracker update.
    std::vector<shell::EmittedEvent> events;
    // Polls for at most 2 seconds (200 × 10 ms), drops dashboard-refresh events and stops at the
    // first other event.
    for (int i = 0; i < 200 && events.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        for (auto& event : shell::take_emitted_events(home.app))
            if (event.event != "dashboard-refresh") events.push_back(std::move(event));
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].event, "hs-tracker-update");
    EXPECT_EQ(events[0].payload["in_match"], false);
    const auto state = nlohmann::ordered_json::parse(get_tracker_state(home.state).text);
    EXPECT_EQ(state["in_match"], false);
    EXPECT_EQ(state["match_generation"], 1);
}

// Cuts a fixture after its last newline so no half line is appended. With no newline, rfind gives
// npos, npos + 1 wraps to 0, and the result is empty.
std::string whole_lines_of(const std::string& fixture) {
    std::string text = testing::read_text(testing::fixture_log(fixture));
    text.resize(text.rfind('\n') + 1);
    return text;
}

TEST(TrackerCommands, TwoGamesArrivingTogetherAreBothSavedAndAnnounced) {
    CommandHome home;
    testing::write_text(home.log, "");
    ASSERT_TRUE(start_tracker(home.app, home.state).ok());
    ASSERT_TRUE(home.console.wait_for("[Tracker] Switching to latest Power.log: " + home.log.string()));

    // Both games in one write: the second game's start must not drop the
    // first game's finished record before the watcher has saved it.
    std::ofstream(home.log, std::ios::binary | std::ios::app)
        << whole_lines_of("hstd-174258-casual-wild-win.power.log")
        << whole_lines_of("hstd-174258-ranked-standard-loss.power.log");

    std::vector<nlohmann::ordered_json> completed;
    // Polls for at most 10 seconds (1000 × 10 ms) until both completion events have arrived.
    for (int i = 0; i < 1000 && completed.size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
        for (auto& event : shell::take_emitted_events(home.app))
            if (event.event == "hs-match-completed") completed.push_back(event.payload);
    }
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0]["result"], "WON");
    EXPECT_EQ(completed[1]["result"], "CONCEDED");

    // The history lists the newest first.
    fs::path matches =
        home.home.path() / "Library" / "Application Support" / "com.tarnwick.app" / "matches.json";
    auto stored = nlohmann::ordered_json::parse(testing::read_text(matches));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"], completed[1]["id"]);
    EXPECT_EQ(stored[1]["id"], completed[0]["id"]);
    // Each record must be announced exactly once on the console, with its id and result.
    for (const auto& record : completed) {
        std::string id = record["id"];
        EXPECT_EQ(home.console.count("[Tracker] Match ended! Auto-saving match record: " + id +
                                     " (Result: " + record["result"].get<std::string>() + ")"),
                  1u);
    }
}

// With a home folder the command answers true. With HOME and the config variable both unset it
// finds no config location and answers the fixed error text instead.
TEST(TrackerCommands, EnsureLogConfigAnswersTrueOrTheErrorText) {
    {
        CommandHome home;
        auto answer = ensure_hearthstone_log_config_command();
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(*answer, true);
    }
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv no_config(kLogConfigEnv, std::nullopt);
    auto answer = ensure_hearthstone_log_config_command();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "无法获取系统配置路径");
}

}  // namespace
}  // namespace tarnwick::tracker
