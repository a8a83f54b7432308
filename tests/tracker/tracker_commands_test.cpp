#include "tracker/tracker_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "game/stand_in_game.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"
#include "tracker/log_config.hpp"
#include "tracker/power_log.hpp"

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
    ScopedEnv extra_env{kExtraLogDirEnv, std::nullopt};
    ScopedEnv config_env{kLogConfigEnv, std::nullopt};
    fs::path log =
        home.path() / "Library" / "Logs" / "Unity" / "Hearthstone_2024_05_01_10_00_00" / "Power.log";
    shell::AppHandle app = shell::make_test_app(shell::Builder{}, shell::Context{});
    std::shared_ptr<AppState> state = make_app_state();
    ConsoleCapture console;

    CommandHome() {
        fs::create_directories(log.parent_path());
        testing::write_text(log, "first line\n");
    }
    ~CommandHome() {
        if (state->tracker_running->load()) {
            size_t before = console.count("[Tracker] Watcher thread stopped.");
            (void)stop_tracker(*state);
            console.wait_for("[Tracker] Watcher thread stopped.", before + 1);
        }
    }
};

TEST(TrackerCommands, TwoStartsAnswerNullAndRunOneWatcherUntilStopped) {
    CommandHome home;
    const std::string switching = "[Tracker] Switching to latest Power.log: " + home.log.string();
    for (int call = 0; call < 2; ++call) {
        auto answer = start_tracker(home.app, *home.state);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    ASSERT_TRUE(home.console.wait_for(switching));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(home.console.count(switching), 1u);
    {
        std::shared_lock lock(home.state->tracker_state->lock);
        EXPECT_EQ(home.state->tracker_state->state.log_path, home.log.string());
    }

    EXPECT_TRUE(stop_tracker(*home.state).is_null());
    ASSERT_TRUE(home.console.wait_for("[Tracker] Watcher thread stopped."));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(home.console.count("[Tracker] Watcher thread stopped."), 1u);
}

TEST(TrackerCommands, CrashResetReachesTheWindowsAsAnUpdate) {
    testing::GameProcessLock no_game;
    CommandHome home;
    {
        std::unique_lock lock(home.state->tracker_state->lock);
        reset_for_new_game(home.state->tracker_state->state);
    }
    ASSERT_TRUE(start_tracker(home.app, *home.state).ok());
    // The crash check runs every 14th tick of 150 ms during a match.
    ASSERT_TRUE(home.console.wait_for(
        "[Tracker] Hearthstone process crashed or exited unexpectedly. Resetting match state.", 1, 5s));
    std::vector<shell::EmittedEvent> events;
    for (int i = 0; i < 200 && events.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        events = shell::take_emitted_events(home.app);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].event, "hs-tracker-update");
    EXPECT_EQ(events[0].payload["in_match"], false);
    EXPECT_EQ(get_tracker_state(*home.state)["in_match"], false);
    EXPECT_EQ(get_tracker_state(*home.state)["match_generation"], 1);
}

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
