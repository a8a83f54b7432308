#include "lib/setup.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/data_dir.hpp"
#include "card_data/card_data_fixtures.hpp"
#include "card_data/loopback_server.hpp"
#include "card_data/store.hpp"
#include "card_data/sync.hpp"
#include "client_events/usage.hpp"
#include "client_events/usage_worker.hpp"
#include "image_cache/cache_dir.hpp"
#include "lib/app_state.hpp"
#include "lib/command_test_support.hpp"
#include "shell/core.hpp"
#include "support/test_support.hpp"
#include "tracker/log_watcher/watcher.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::kHangBound;
using testing::ScopedEnv;
using testing::TempDir;

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_events::reset_usage_state_for_testing();
        // Each test's sync loop makes its own first attempt.
        card_data::reset_card_data_sync_for_test();
        card_data::set_tracker_refresh_hook(nullptr);
    }
    void TearDown() override {
        if (started && !turn_seen) wait_for_first_sync_turn(*started);
        client_events::reset_usage_state_for_testing();
    }

    // Start-up spawns the card-data sync loop, whose first turn runs at once
    // and may outlast the test body. It reads the card data, the throttle and
    // HOME of the moment, so every test waits for that turn to end (it ends
    // with "dashboard-refresh"; the loop then sleeps 30 s) before the next
    // test changes any of them.
    Result<void> start(const shell::AppHandle& app) {
        started = app;
        return setup_app(app);
    }

    // The events up to the `refreshes`-th "dashboard-refresh".
    std::vector<shell::EmittedEvent> wait_for_first_sync_turn(const shell::AppHandle& app,
                                                              size_t refreshes = 1) {
        std::vector<shell::EmittedEvent> events;
        size_t seen = 0;
        auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (seen < refreshes && std::chrono::steady_clock::now() < deadline) {
            for (auto& event : shell::take_emitted_events(app)) {
                if (event.event == "dashboard-refresh") ++seen;
                events.push_back(std::move(event));
            }
            if (seen < refreshes) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(seen, refreshes) << "the start-up sync's first turn did not end";
        turn_seen = true;
        return events;
    }

    std::optional<shell::AppHandle> started;
    bool turn_seen = false;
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
    // A Chinese image identical to its English twin, for the housekeeping
    // thread that start-up runs once.
    fs::path duplicate = image_cache::card_image_cache_dir() / "zhCN_256x_X_f.png";
    testing::write_text(duplicate, "same bytes");
    testing::write_text(image_cache::card_image_cache_dir() / "enUS_256x_X_f.png", "same bytes");
    ASSERT_TRUE(start(app).ok());

    std::string id = testing::read_text(data_dir() / "telemetry-client-id.txt");
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) << id;
    EXPECT_TRUE(client_events::get_client_events_enabled());
    EXPECT_EQ(client_events::usage_data_dir(), data_dir());
    // "main" had the focus: "app_open" first, "app_foreground" right after it.
    auto deadline = std::chrono::steady_clock::now() + kHangBound;
    std::vector<std::string> names;
    while (std::chrono::steady_clock::now() < deadline) {
        names.clear();
        for (const auto& e : client_events::pending_usage_events()) names.push_back(e.name);
        if (names.size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"app_open", "app_foreground"}));
    deadline = std::chrono::steady_clock::now() + kHangBound;
    while (fs::exists(duplicate) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(duplicate));
    EXPECT_TRUE(fs::exists(image_cache::card_image_cache_dir() / "enUS_256x_X_f.png"));

    // The asset protocol serves a file directly inside the card-image folder
    // and refuses one in a subfolder of it.
    fs::path cache = image_cache::card_image_cache_dir();
    fs::create_directories(cache / "nested");
    testing::write_text(cache / "CS2_029.png", "\x89PNG\r\n\x1a\n");
    testing::write_text(cache / "nested" / "deep.png", "\x89PNG\r\n\x1a\n");
    EXPECT_TRUE(shell::scope_resolve(app.core->asset_scope, (cache / "CS2_029.png").string()).ok());
    EXPECT_FALSE(shell::scope_resolve(app.core->asset_scope, (cache / "nested" / "deep.png").string()).ok());
    EXPECT_FALSE(
        shell::scope_resolve(app.core->asset_scope, (data_dir() / "telemetry-client-id.txt").string()).ok());
}

TEST_F(SetupTest, MarkerAtStartKeepsEventsOffAndTheCommandsAgree) {
    fs::create_directories(data_dir());
    testing::write_text(data_dir() / "disable-client-events", "disabled");
    auto app = testing::make_program_test_app();
    uint64_t sent = client_events::usage_messages_sent();
    ASSERT_TRUE(start(app).ok());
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

TEST_F(SetupTest, CardDataChangeAtStartCarriesTheTrackerSnapshot) {
    // New card data is published before start-up, so the sync's very first
    // turn brings it: the snapshot hook must already be in place by then.
    card_data::install_card_data_for_test(testing::state_with_records(10));
    testing::LoopbackServer server;
    std::string body = testing::card_data_body(10, "v2.json");
    server.serve("/cd/versions/v2.json", testing::Reply{200, body});
    server.serve("/cd/latest.json", testing::Reply{200, testing::index_body(body, "versions/v2.json")});
    ScopedEnv url_env{"TARNWICK_CARD_DATA_URL", server.url("/cd/latest.json")};

    auto app = testing::make_program_test_app();
    auto app_state = shell::state<AppState>(app);
    ASSERT_TRUE(app_state);
    app_state->tracker_state->state.in_match = true;
    ASSERT_TRUE(start(app).ok());

    // A change brings "hs-tracker-update" and a "dashboard-refresh"; the
    // scheduled turn adds a second one.
    std::optional<shell::Json> payload;
    for (auto& event : wait_for_first_sync_turn(app, 2))
        if (event.event == "hs-tracker-update") payload = std::move(event.payload);
    ASSERT_TRUE(payload) << "no \"hs-tracker-update\" after the start-up sync";
    EXPECT_FALSE(payload->is_null());
    EXPECT_EQ(*payload, shell::Json::parse(tracker::current_snapshot_text(*app_state->tracker_state).text));
    EXPECT_EQ((*payload)["in_match"], true);
}

}  // namespace
}  // namespace tarnwick
