// The two card-data commands as the front end calls them, through the
// program's dispatcher and a real loopback server.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "card_data/card_data_fixtures.hpp"
#include "card_data/loopback_server.hpp"
#include "card_data/store.hpp"
#include "card_data/sync.hpp"
#include "lib/command_test_support.hpp"
#include "support/test_support.hpp"

namespace tarnwick::card_data {
namespace {

using namespace tarnwick::testing;

TEST(CardDataCommands, StatusAndForcedSyncThroughTheDispatcher) {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    LoopbackServer server;
    // The index URL points at the loopback server, so the sync command reads only what this test
    // serves.
    ScopedEnv url_env{"TARNWICK_CARD_DATA_URL", server.url("/cd/latest.json")};
    // A fixed clock keeps the sync throttle window from moving during the test.
    ScopedTestClock clock{1'800'000'000'000};
    // Store and sync state is shared across the process, so it is reset before installing a
    // three-record state that status reports as build "installed".
    reset_card_data_store_for_test();
    reset_card_data_sync_for_test();
    install_card_data_for_test(state_with_records(3));
    auto app = make_program_test_app();

    Answer status = call(app, "get_card_data_status");
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["build"], "installed");

    std::string body = card_data_body(3, "from-command");
    server.serve("/cd/versions/c.json", Reply{200, body});
    server.serve("/cd/latest.json", Reply{200, index_body(body, "versions/c.json")});
    // A null force is accepted, and the reply carries the body's SHA-256 as revision and an empty
    // images object.
    Answer synced = call(app, "sync_card_data", Json{{"force", nullptr}});
    ASSERT_TRUE(synced.ok) << synced.value;
    EXPECT_EQ(synced.value["revision"], sha256_hex(body));
    EXPECT_EQ(synced.value["images"], Json::object());

    // Within the throttle an unforced call asks nothing; a forced one asks.
    server.take_requests();
    EXPECT_TRUE(call(app, "sync_card_data").ok);
    EXPECT_TRUE(server.take_requests().empty());
    EXPECT_TRUE(call(app, "sync_card_data", Json{{"force", true}}).ok);
    EXPECT_EQ(server.take_requests().size(), 1u);

    // A string force is refused; rfind at position 0 checks that the message starts with the
    // expected text.
    Answer refused = call(app, "sync_card_data", Json{{"force", "yes"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value.get<std::string>().rfind("invalid args `force` for command `sync_card_data`", 0),
              0u)
        << refused.value;
    // Reset again so later tests do not inherit this installed state.
    reset_card_data_store_for_test();
}

}  // namespace
}  // namespace tarnwick::card_data
