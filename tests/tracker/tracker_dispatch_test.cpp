// The tracker's commands as the front end reaches them: through the
// program's dispatcher with its managed state.
#include <gtest/gtest.h>

#include <thread>

#include "lib/command_test_support.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"
#include "tracker/log_watcher/log_config.hpp"
#include "tracker/log_watcher/power_log.hpp"

namespace tarnwick::tracker {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::ConsoleCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the commands by name through the program's dispatcher; each must be handled, succeed and
// answer null, and two starts followed by one stop must leave exactly one stop message.
TEST(TrackerDispatch, CommandsAnswerThroughTheDispatcher) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv extra_env(kExtraLogDirEnv, std::nullopt);
    ScopedEnv config_env(kLogConfigEnv, std::nullopt);
    ConsoleCapture console;
    shell::AppHandle app = testing::make_program_test_app();

    // The second start comes while the first watcher is still live.
    for (const char* name : {"start_tracker", "start_tracker", "stop_tracker"}) {
        SCOPED_TRACE(name);
        auto answer = call(app, name);
        ASSERT_TRUE(answer.handled && answer.ok) << answer.value;
        EXPECT_TRUE(answer.value.is_null());
    }
    ASSERT_TRUE(console.wait_for("[Tracker] Watcher thread stopped."));
    // Waits so that a second watcher's stop message would show up before the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(console.count("[Tracker] Watcher thread stopped."), 1u);

    auto state = call(app, "get_tracker_state");
    ASSERT_TRUE(state.ok) << state.value;
    EXPECT_EQ(state.value["in_match"], false);
    EXPECT_EQ(state.value["game_type"], "") << "outside a match the snapshot names no format";

    auto config = call(app, "ensure_hearthstone_log_config");
    ASSERT_TRUE(config.ok) << config.value;
    EXPECT_EQ(config.value, true);
    // Unsetting HOME is enough here because the config variable was already cleared above, so the
    // command has no config path and fails with its fixed text.
    ScopedEnv no_home("HOME", std::nullopt);
    auto refused = call(app, "ensure_hearthstone_log_config");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "无法获取系统配置路径");
}

}  // namespace
}  // namespace tarnwick::tracker
