/*
 * Tests the card data sync against a loopback HTTP server: it fetches the index, then the
 * versions/ file the index names, checks its digest and the loss guard, writes the cache, swaps in
 * the new data and emits events in a fixed order. The fixture resets the store and sync state,
 * counts tracker refreshes through a hook, keeps console lines from the error stream, points HOME
 * at a temporary directory and the index URL variable at the server, and pins the clock. Tests
 * call sync_card_data directly, or drive run_sync_loop_turn and run_card_data_sync_loop with a
 * SyncLoopState. They advance the test clock to cross the 300 s throttle and the hourly schedule.
 */
#include "card_data/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "card_data/card_data_fixtures.hpp"
#include "card_data/loopback_server.hpp"
#include "card_data/store.hpp"
#include "shell/core.hpp"
#include "support/test_support.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::card_data {
namespace {

using namespace tarnwick::testing;

// Start instant in seconds, fixed so schedule checks can be exact: the first test expects
// next_sync to be this plus 3600.
constexpr int64_t kStartSeconds = 1'800'000'000;

// Atomic because the concurrency test runs syncs on six threads, and any of them may call the
// refresh hook; SetUp sets it back to zero.
std::atomic<int> names_refreshed{0};

// Its return value becomes the payload of the "hs-tracker-update" event, which the first test
// compares with {"in_match":false}.
shell::JsonText refresh_and_snapshot() {
    ++names_refreshed;
    return shell::JsonText{R"({"in_match":false})"};
}

// Keeps only the names, so a test can compare the emitted order with a vector literal.
std::vector<std::string> event_names(const std::vector<shell::EmittedEvent>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.event);
    return names;
}

class CardDataSync : public ::testing::Test {
protected:
    // Both resets come first, so each test starts on the built-in data with no earlier attempt
    // counted against the throttle. The sink lambda takes console_mutex because lines may be
    // logged from the caller threads of the concurrency test.
    void SetUp() override {
        reset_card_data_store_for_test();
        reset_card_data_sync_for_test();
        card_data_refresh_requested().store(false);
        names_refreshed = 0;
        set_tracker_refresh_hook(refresh_and_snapshot);
        set_sync_nerf_manifest_hook(nullptr);
        set_console_sink([this](Stream stream, std::string_view line) {
            std::lock_guard lock(console_mutex);
            if (stream == Stream::Err) errors.emplace_back(line);
        });
        shell::Builder builder;
        // Built last, after the hooks and sink are in place, so the app is made with this test's
        // settings.
        app = shell::make_test_app(std::move(builder), shell::Context{});
    }

    void TearDown() override {
        // The sink captures `this`, so it must be cleared before the fixture is destroyed, or a
        // later log line would reach a dead object.
        set_console_sink({});
        set_tracker_refresh_hook(nullptr);
        set_sync_nerf_manifest_hook(nullptr);
        reset_card_data_store_for_test();
        card_data_refresh_requested().store(false);
    }

    // Publishes a data file with `count` records under versions/<name>.
    std::string publish(size_t count, const std::string& name) {
        // Both routes are replaced on every call, so the next sync sees the newest file. The index
        // carries the body's digest, and that digest is returned because tests expect it as the
        // installed revision.
        std::string body = card_data_body(count, name);
        server.serve("/cd/versions/" + name, Reply{200, body});
        server.serve("/cd/latest.json", Reply{200, index_body(body, "versions/" + name)});
        return sha256_hex(body);
    }

    // The data directory lies under the temporary HOME, so each test starts without a cache file.
    std::filesystem::path cache_path() { return data_dir() / "card_data_cache.json"; }
    // The test clock counts milliseconds; advance(300) moves it by 300000 ms.
    void advance(int64_t seconds) { advance_test_clock_ms(seconds * 1000); }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    LoopbackServer server;
    // Declared after `server` because members are built in declaration order, and server.url needs
    // a running server.
    ScopedEnv url_env{"TARNWICK_CARD_DATA_URL", server.url("/cd/latest.json")};
    ScopedTestClock clock{kStartSeconds * 1000};
    shell::AppHandle app;
    std::mutex console_mutex;
    // Guarded by console_mutex; tests lock it before reading.
    std::vector<std::string> errors;
};

TEST_F(CardDataSync, FirstTurnFetchesCachesSwapsAndAnnouncesInOrder) {
    install_card_data_for_test(state_with_records(10));
    std::string revision = publish(10, "v2.json");

    SyncLoopState loop = start_sync_loop_state();
    run_sync_loop_turn(app, loop);

    auto requests = server.take_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The index request carries Cache-Control no-cache, while the versioned data request carries
    // no such header.
    EXPECT_EQ(requests[0].path, "/cd/latest.json");
    EXPECT_EQ(requests[0].user_agent, "Tarnwick-card-data/1");
    EXPECT_EQ(requests[0].cache_control, "no-cache");
    EXPECT_EQ(requests[1].path, "/cd/versions/v2.json");
    EXPECT_EQ(requests[1].user_agent, "Tarnwick-card-data/1");
    EXPECT_EQ(requests[1].cache_control, "");

    auto state = current_card_data();
    EXPECT_EQ(state->revision, revision);
    EXPECT_EQ(state->build, "v2.json");
    // The base URL is the index URL without its last segment: /cd/latest.json gives /cd/.
    EXPECT_EQ(state->base_url, server.url("/cd/"));
    EXPECT_EQ(names_refreshed.load(), 1);

    auto cached = read_cached_data(read_text(cache_path()));
    ASSERT_TRUE(cached.ok()) << cached.error();
    EXPECT_EQ(cached->revision, revision);
    EXPECT_EQ(cached->base_url, server.url("/cd/"));
    EXPECT_EQ(sha256_hex(cached->body), revision);

    auto events = shell::take_emitted_events(app);
    // Change announcement first, then the tracker snapshot and a dashboard refresh; this first
    // scheduled turn also announces nerf data with a refresh of its own.
    EXPECT_EQ(event_names(events),
              (std::vector<std::string>{"card-data-updated", "hs-tracker-update", "dashboard-refresh",
                                        "nerf-data-updated", "dashboard-refresh"}));
    EXPECT_EQ(events[0].payload["revision"], revision);
    EXPECT_EQ(events[0].payload["build"], "v2.json");
    EXPECT_EQ(events[1].payload, (shell::Json{{"in_match", false}}));
    // One hour after the start: 1800000000 + 3600 = 1800003600.
    EXPECT_EQ(loop.next_sync, static_cast<uint64_t>(kStartSeconds + 3600));
    EXPECT_TRUE(errors.empty());
}

TEST_F(CardDataSync, StatusWritesItsKeysInOrder) {
    CardDataStatus status{"r", "b", "https://x/", {{"k", ImageAsset{"ready", "images/a.png", "ab"}}}};
    // Keys come out in a fixed order, not sorted, and an empty image map is written as {}.
    EXPECT_EQ(
        write_card_data_status(status),
        R"({"revision":"r","build":"b","base_url":"https://x/","images":{"k":{"status":"ready","path":"images/a.png","sha256":"ab"}}})");
    status.images.clear();
    EXPECT_EQ(write_card_data_status(status),
              R"({"revision":"r","build":"b","base_url":"https://x/","images":{}})");
}

TEST_F(CardDataSync, UnforcedSyncWithinTheThrottleSendsNothingForcedOneDoes) {
    install_card_data_for_test(state_with_records(4));
    std::string revision = publish(4, "a.json");
    ASSERT_TRUE(sync_card_data(app, std::nullopt).ok());
    ASSERT_EQ(server.take_requests().size(), 2u);
    shell::take_emitted_events(app);

    // Ten seconds after the first attempt, an unforced call answers with the data in force, sends
    // no request and emits nothing.
    advance(10);
    std::string newer = publish(4, "b.json");
    auto unforced = sync_card_data(app, false);
    ASSERT_TRUE(unforced.ok()) << unforced.error();
    EXPECT_EQ((*unforced)["revision"], revision);
    EXPECT_TRUE(server.take_requests().empty());
    EXPECT_TRUE(shell::take_emitted_events(app).empty());

    // A forced call ignores the throttle and fetches both files, even though that first attempt
    // was only 10 s ago.
    auto forced = sync_card_data(app, true);
    ASSERT_TRUE(forced.ok()) << forced.error();
    EXPECT_EQ((*forced)["revision"], newer);
    EXPECT_EQ(server.take_requests().size(), 2u);

    // The forced attempt restarted the throttle; an index equal to the data
    // in force asks for nothing more.
    advance(299);
    // 299 s after the forced attempt the throttle still holds.
    EXPECT_TRUE(sync_card_data(app, std::nullopt).ok());
    EXPECT_TRUE(server.take_requests().empty());
    advance(1);
    EXPECT_TRUE(sync_card_data(app, std::nullopt).ok());
    // At exactly 300 s one request goes out: the index names the same digest as the data in force,
    // so the data file is not fetched.
    auto requests = server.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/cd/latest.json");
}

TEST_F(CardDataSync, ConcurrentUnforcedSyncsMakeOneAttempt) {
    install_card_data_for_test(state_with_records(4));
    std::string revision = publish(4, "once.json");
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    // Six unforced callers at once: all get an answer, but the server sees a single index and data
    // pair and only one "card-data-updated" is emitted.
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&] {
            auto result = sync_card_data(app, std::nullopt);
            if (result.ok()) ++answered;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered.load(), 6);
    EXPECT_EQ(server.take_requests().size(), 2u);
    EXPECT_EQ(current_card_data()->revision, revision);
    size_t updates = 0;
    for (const auto& event : shell::take_emitted_events(app)) updates += event.event == "card-data-updated";
    EXPECT_EQ(updates, 1u);
}

TEST_F(CardDataSync, LossGuardCountsAgainstTheDataInForce) {
    struct Case {
        size_t in_force;
        size_t published;
        bool accepted;
    };
    // The accepted cases fit a floor of in_force * 9 / 10 in integer arithmetic: 20 gives 18, 30
    // gives 27, 9 gives 8 (8.1 rounded down), and 10 gives 9, so 8 of 10 is refused.
    const Case cases[] = {{20, 18, true},  {20, 17, false}, {30, 27, true},
                          {30, 26, false}, {9, 8, true},    {10, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.published) + " of " + std::to_string(c.in_force));
        reset_card_data_sync_for_test();
        auto before = state_with_records(c.in_force);
        install_card_data_for_test(before);
        std::string revision = publish(c.published, "guard-" + std::to_string(c.published) + ".json");
        // Forced, so the throttle never skips a case.
        auto result = sync_card_data(app, true);
        if (c.accepted) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(current_card_data()->revision, revision);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "Card data lost more than 10% of entries");
            // A pointer comparison: a refused sync leaves the very same state object installed,
            // not a copy.
            EXPECT_EQ(current_card_data(), before);
        }
    }
}

TEST_F(CardDataSync, LossGuardAgainstTheBuiltInData) {
    const size_t n = current_card_data()->metadata->size();
    ASSERT_EQ(current_card_data()->revision, "bundled");
    // The same floor applied to the built-in data: floor - 1 records are refused and floor records
    // are accepted.
    const size_t floor = n * 9 / 10;
    publish(floor - 1, "short.json");
    auto refused = sync_card_data(app, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Card data lost more than 10% of entries");
    EXPECT_EQ(current_card_data()->revision, "bundled");

    std::string revision = publish(floor, "enough.json");
    auto accepted = sync_card_data(app, true);
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    EXPECT_EQ(current_card_data()->revision, revision);
    EXPECT_EQ(current_card_data()->metadata->size(), floor);
}

TEST_F(CardDataSync, FailedAnswersLeaveDataAndCacheUntouched) {
    install_card_data_for_test(state_with_records(3));
    publish(3, "good.json");
    ASSERT_TRUE(sync_card_data(app, true).ok());
    const std::string cache_before = read_text(cache_path());
    auto before = current_card_data();
    shell::take_emitted_events(app);

    struct Case {
        const char* name;
        Reply index;
        Reply data;
        std::string error_part;
    };
    std::string body = card_data_body(3, "next");
    // Index paths must stay under versions/, both as written and after percent-decoding. The
    // digest case hashes the body plus a trailing space, so the served body cannot match.
    const Case cases[] = {
        {"index 404", Reply{404, index_body(body, "versions/n.json")}, Reply{200, body}, "404"},
        {"index 500", Reply{500, "{}"}, Reply{200, body}, "500"},
        {"data 404", Reply{200, index_body(body, "versions/n.json")}, Reply{404, body}, "404"},
        {"data 500", Reply{200, index_body(body, "versions/n.json")}, Reply{500, body}, "500"},
        {"index outside versions", Reply{200, index_body(body, "../n.json")}, Reply{200, body},
         "Invalid card data index"},
        {"encoded climb", Reply{200, index_body(body, "versions/%2e%2e/n.json")}, Reply{200, body},
         "Invalid card data index"},
        {"digest mismatch", Reply{200, index_body(body + " ", "versions/n.json")}, Reply{200, body},
         "Card data checksum mismatch"},
        {"index not JSON", Reply{200, "<html>"}, Reply{200, body}, " at line 1 column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes are served again for every case, replacing the previous case's replies.
        server.serve("/cd/latest.json", c.index);
        server.serve("/cd/versions/n.json", c.data);
        auto result = sync_card_data(app, true);
        ASSERT_FALSE(result.ok());
        // Each failure is matched on a fragment of its error text. The data in force, the cache
        // bytes and the event queue must all stay as they were before the table.
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
        EXPECT_EQ(current_card_data(), before);
        EXPECT_EQ(read_text(cache_path()), cache_before);
        EXPECT_TRUE(shell::take_emitted_events(app).empty());
    }
}

TEST_F(CardDataSync, ACacheThatCannotBeWrittenKeepsTheOldDataAndSaysWhy) {
    auto before = state_with_records(3);
    install_card_data_for_test(before);
    publish(3, "unwritable.json");
    // Creating a subdirectory inside the cache path makes that path a directory, so writing the
    // cache file fails with an OS error.
    std::filesystem::create_directories(cache_path() / "occupied");
    auto result = sync_card_data(app, true);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();
    EXPECT_EQ(current_card_data(), before);
    EXPECT_TRUE(shell::take_emitted_events(app).empty());
    // No temporary file is left beside the cache.
    size_t entries = 0;
    // The data directory must hold only that blocking directory, so no temporary file is left
    // behind.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data_dir())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(CardDataSync, RefusedIndexAddressesReadNothing) {
    install_card_data_for_test(state_with_records(3));
    // Refused before any request is sent: non-HTTP schemes, a relative name, an empty value and
    // plain http to a host other than the loopback server.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/latest.json", "latest.json", "",
                            "http://example.com/cd/latest.json"}) {
        SCOPED_TRACE(url);
        ScopedEnv bad{"TARNWICK_CARD_DATA_URL", std::string(url)};
        auto result = sync_card_data(app, true);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Invalid card data index URL");
    }
    EXPECT_TRUE(server.take_requests().empty());
    // The installed test data stays in force, and no cache file is created by the refused
    // attempts.
    EXPECT_EQ(current_card_data()->build, "installed");
    EXPECT_FALSE(std::filesystem::exists(cache_path()));
}

TEST_F(CardDataSync, AfterARestartTheCachedDataServesWithoutNetwork) {
    install_card_data_for_test(state_with_records(6));
    std::string revision = publish(6, "kept.json");
    ASSERT_TRUE(sync_card_data(app, true).ok());
    server.take_requests();

    // Resetting the store stands in for a restart: the next read loads the cache written by the
    // forced sync and sends no requests.
    reset_card_data_store_for_test();
    auto state = current_card_data();
    EXPECT_EQ(state->revision, revision);
    EXPECT_EQ(state->build, "kept.json");
    EXPECT_EQ(state->base_url, server.url("/cd/"));
    EXPECT_EQ(state->metadata->size(), 6u);
    EXPECT_TRUE(server.take_requests().empty());
}

TEST_F(CardDataSync, AMissedCardTriggersTheNextTurnSubjectToTheThrottle) {
    install_card_data_for_test(state_with_records(5));
    publish(5, "one.json");
    SyncLoopState loop = start_sync_loop_state();
    run_sync_loop_turn(app, loop);  // due: syncs
    ASSERT_EQ(server.take_requests().size(), 2u);

    // A lookup of an unknown id raises the refresh request that the loop reads on its next turn.
    auto miss = [] {
        if (!lookup_card("NOT_A_CARD")) card_data_refresh_requested().store(true);
    };

    advance(30);
    run_sync_loop_turn(app, loop);  // nothing asked for
    EXPECT_TRUE(server.take_requests().empty());

    miss();
    advance(30);
    // The request comes 60 s after the last attempt, so nothing is sent, yet the flag is still
    // cleared.
    run_sync_loop_turn(app, loop);  // asked, but within 300 s of the last attempt
    EXPECT_TRUE(server.take_requests().empty());
    EXPECT_FALSE(card_data_refresh_requested().load());

    advance(300);
    miss();
    miss();
    publish(5, "two.json");
    // 390 s after the last attempt, and not yet due by the schedule: the raised flag alone starts
    // a sync, and two misses still give one sync.
    run_sync_loop_turn(app, loop);
    EXPECT_EQ(server.take_requests().size(), 2u);
    EXPECT_EQ(current_card_data()->build, "two.json");
    EXPECT_FALSE(card_data_refresh_requested().load());

    // A request raised at a due turn survives it.
    advance(3600);
    miss();
    // By now the clock has passed next_sync, so this turn is a scheduled one, and the flag raised
    // before it stays set for the next turn.
    run_sync_loop_turn(app, loop);
    EXPECT_TRUE(card_data_refresh_requested().load());
}

TEST_F(CardDataSync, EventFailureAfterTheSwapStillAnswersTheNewStatus) {
    install_card_data_for_test(state_with_records(2));
    std::string revision = publish(2, "new.json");
    // With the event loop marked gone every send fails, yet the swap and the cache write still go
    // through and the new status is returned.
    app.core->loop_gone = true;
    auto result = sync_card_data(app, true);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["revision"], revision);
    EXPECT_EQ(current_card_data()->revision, revision);
    EXPECT_TRUE(std::filesystem::exists(cache_path()));
    std::lock_guard lock(console_mutex);
    // One error line for each event the sync tried to send, the first being the change
    // announcement.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find("[CardData] Could not send \"card-data-updated\""), std::string::npos)
        << errors[0];
}

TEST_F(CardDataSync, LoopKeepsTheHourlyScheduleAndMarksExpansionInstants) {
    // The built-in catalogue serves; CATACLYSM is released at 1773766800.
    install_card_data_for_test(state_with_records(3));
    publish(3, "loop.json");
    // The loop starts 95 s before the release instant. Turns fall at 0, 30, 60, 90 and 120 s, so
    // the first turn at or after the release is at 120 s.
    const int64_t start = 1773766800 - 95;
    set_test_clock_ms(start * 1000);

    int turns = 0;
    std::vector<std::pair<int64_t, std::string>> seen;
    run_card_data_sync_loop(app, [&](std::chrono::seconds interval) {
        EXPECT_EQ(interval.count(), 30);
        for (const auto& event : shell::take_emitted_events(app))
            if (event.event == "dashboard-refresh")
                seen.emplace_back(unix_time_seconds() - start, event.event);
        advance(interval.count());
        // 125 turns of 30 s span 3750 s, which is past the hourly sync at 3600 s.
        return ++turns < 125;  // a little over an hour of turns
    });

    size_t index_requests = 0;
    for (const auto& request : server.take_requests())
        if (request.path == "/cd/latest.json") ++index_requests;
    EXPECT_EQ(index_requests, 2u);  // at start and one hour later

    std::vector<int64_t> refresh_at;
    for (const auto& [at, name] : seen) refresh_at.push_back(at);
    // After the first sync (a change and the schedule), at the first turn at
    // or after the release (120 s in), and at the scheduled turn an hour on.
    EXPECT_EQ(refresh_at, (std::vector<int64_t>{0, 0, 120, 3600}));
    // Called with a boundary instant itself, it returns the next one, and past the last known
    // boundary it returns nullopt.
    EXPECT_EQ(next_expansion_boundary(1773766800), std::optional<uint64_t>(1783443600));
    EXPECT_EQ(next_expansion_boundary(1792515600), std::nullopt);
}

// Installed as the nerf manifest hook, so a scheduled turn throws from inside the loop.
bool nerf_sync_throws() { throw std::bad_alloc(); }

TEST_F(CardDataSync, ATurnThatThrowsIsLoggedAndTheLoopGoesOn) {
    install_card_data_for_test(state_with_records(3));
    publish(3, "loop.json");
    set_sync_nerf_manifest_hook(nerf_sync_throws);
    int turns = 0;
    run_card_data_sync_loop(app, [&](std::chrono::seconds) {
        // Each turn moves the clock a full hour, so every turn is a scheduled one and throws; the
        // loop logs each throw and still runs all three turns.
        advance(3600);  // every turn is a scheduled one and calls the hook
        return ++turns < 3;
    });
    EXPECT_EQ(turns, 3);
    std::lock_guard lock(console_mutex);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "[CardData] Sync turn failed: std::bad_alloc"), 3);
}

// Counts calls to the nerf manifest hook, to show when a scheduled turn made one.
std::atomic<int> nerf_syncs{0};
bool nerf_sync_succeeds() {
    ++nerf_syncs;
    return true;
}

TEST_F(CardDataSync, ScheduledTurnSyncsTheRefundListOnlyWhenTheCardDataCarriesNone) {
    set_sync_nerf_manifest_hook(nerf_sync_succeeds);
    nerf_syncs = 0;
    install_card_data_for_test(state_with_records(3));
    server.serve("/cd/latest.json", Reply{500, ""});
    SyncLoopState loop = start_sync_loop_state();
    // The index answers 500, so the card data sync fails and is logged, yet the scheduled nerf
    // sync still runs and announces itself.
    run_sync_loop_turn(app, loop);
    EXPECT_EQ(nerf_syncs.load(), 1);
    EXPECT_EQ(event_names(shell::take_emitted_events(app)),
              (std::vector<std::string>{"nerf-data-updated", "dashboard-refresh"}));
    {
        std::lock_guard lock(console_mutex);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(
            errors[0].starts_with("[CardData] Sync failed; retaining previous version: HTTP status 500"))
            << errors[0];
    }

    nlohmann::ordered_json extra{{"nerfs", {{"version", "2"}, {"last_updated", "t"}}}};
    std::string body = card_data_body(3, "with-nerfs", extra);
    server.serve("/cd/versions/n.json", Reply{200, body});
    server.serve("/cd/latest.json", Reply{200, index_body(body, "versions/n.json")});
    // An hour later the turn installs data that carries a "nerfs" block, and the hook is not
    // called again.
    advance(3600);
    run_sync_loop_turn(app, loop);
    EXPECT_TRUE(current_card_data()->nerfs.has_value());
    EXPECT_EQ(nerf_syncs.load(), 1);
}

TEST_F(CardDataSync, BuiltInStatusBeforeAnySync) {
    // Before any sync the status describes the built-in data, and its image map is an empty
    // object.
    auto status = get_card_data_status();
    EXPECT_EQ(status["revision"], "bundled");
    EXPECT_EQ(status["build"], "bundled");
    EXPECT_TRUE(status["base_url"].get<std::string>().ends_with("/tarnwick/card-data/"));
    EXPECT_EQ(status["images"], shell::Json::object());
}

}  // namespace
}  // namespace tarnwick::card_data
