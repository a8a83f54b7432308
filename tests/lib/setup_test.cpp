#include "lib/setup.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "client_events/usage.hpp"
#include "client_events/usage_worker.hpp"
#include "image_cache/cache_dir.hpp"
#include "lib/command_test_support.hpp"
#include "lib/data_dir.hpp"
#include "shell/core.hpp"
#include "support/test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::ScopedEnv;
using testing::TempDir;

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override { client_events::reset_usage_state_for_testing(); }
    void TearDown() override { client_events::reset_usage_state_for_testing(); }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    // The card-data sync starts with the hook: keep it off the network.
    ScopedEnv storage_env{"TARNWICK_STORAGE_BASE", "http://127.0.0.1:9"};
    ScopedEnv card_data_env{"TARNWICK_CARD_DATA_URL", "http://127.0.0.1:9/latest.json"};
};

TEST_F(SetupTest, StartsUsageEventsWithClientIdAndOpensOnlyTheImageFolderItself) {
    auto app = testing::make_program_test_app();
    auto main = shell::get_window(app, "main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(shell::set_focus(*main).ok());
    ASSERT_TRUE(setup_app(app).ok());

    std::string id = testing::read_text(data_dir() / "telemetry-client-id.txt");
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) << id;
    EXPECT_TRUE(client_events::get_client_events_enabled());
    EXPECT_EQ(client_events::usage_data_dir(), data_dir());
    // "main" had the focus: "app_open" first, "app_foreground" right after it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> names;
    while (std::chrono::steady_clock::now() < deadline) {
        names.clear();
        for (const auto& e : client_events::pending_usage_events()) names.push_back(e.name);
        if (names.size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"app_open", "app_foreground"}));

    // The asset protocol serves a file directly inside the card-image folder
    // and refuses one in a subfolder of it.
    fs::path cache = image_cache::card_image_cache_dir();
    fs::create_directories(cache / "nested");
    testing::write_text(cache / "CS2_029.png", "\x89PNG\r\n\x1a\n");
    testing::write_text(cache / "nested" / "deep.png", "\x89PNG\r\n\x1a\n");
    EXPECT_TRUE(shell::scope_resolve(app.core->asset_scope, (cache / "CS2_029.png").string()).ok());
    EXPECT_FALSE(shell::scope_resolve(app.core->asset_scope, (cache / "nested" / "deep.png").string()).ok());
    EXPECT_FALSE(shell::scope_resolve(app.core->asset_scope, (data_dir() / "telemetry-client-id.txt").string()).ok());
}

TEST_F(SetupTest, MarkerAtStartKeepsEventsOffAndTheCommandsAgree) {
    fs::create_directories(data_dir());
    testing::write_text(data_dir() / "disable-client-events", "disabled");
    auto app = testing::make_program_test_app();
    uint64_t sent = client_events::usage_messages_sent();
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(client_events::usage_messages_sent(), sent);
    EXPECT_EQ(call(app, "get_client_events_enabled").value, false);
    EXPECT_EQ(call(app, "record_pack_advice_view").value, nullptr);
    EXPECT_EQ(client_events::usage_messages_sent(), sent);

    auto on = call(app, "set_client_events_enabled", {{"enabled", true}});
    EXPECT_TRUE(on.ok);
    EXPECT_FALSE(fs::exists(data_dir() / "disable-client-events"));
    EXPECT_EQ(call(app, "get_client_events_enabled").value, true);
    auto off = call(app, "set_client_events_enabled", {{"enabled", false}});
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(testing::read_text(data_dir() / "disable-client-events"), "disabled");
}

}  // namespace
}  // namespace tarnwick
