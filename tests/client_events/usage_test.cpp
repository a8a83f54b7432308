/*
 * Tests the process-wide usage service and its worker: starting it, the disable marker, the
 * app_open event, the one-per-minute foreground gate, and the queue and channel helpers beneath
 * them. Fixture tests reset the global usage state before and after, so each one sees a fresh
 * process. Messages sent from the calling thread are counted straight away with
 * usage_messages_sent. The worker applies them on its own thread, so any check of the pending list
 * polls through wait_for_pending. The plain tests at the end drive apply_usage_message,
 * prune_usage_queue and the channel directly, with no thread at all.
 */
#include "client_events/usage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/clock.hpp"
#include "client_events/usage_worker.hpp"
#include "support/test_support.hpp"

namespace tarnwick::client_events {
namespace {

namespace fs = std::filesystem;
using testing::kHangBound;
using testing::TempDir;

// No server: every upload attempt is refused before it leaves the process,
// so these tests see the pending list as the worker keeps it.
const std::string kNoServer;

// Every test starts from the state of a fresh process.
class UsageTest : public ::testing::Test {
protected:
    void SetUp() override { reset_usage_state_for_testing(); }
    void TearDown() override { reset_usage_state_for_testing(); }
};

// The worker runs on its own thread: wait until its published list matches.
bool wait_for_pending(const std::function<bool(const std::vector<Event>&)>& done) {
    // Polls every 5 ms until kHangBound runs out. It returns false instead of hanging, so the
    // caller's assertion reports the timeout.
    auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(pending_usage_events())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

// Sends a Focused event for the window with this label; gained=false means the window lost focus.
void focus(const std::string& label, bool gained = true) {
    on_main_window_focus(shell::WindowHandle{shell::AppHandle{}, label},
                         shell::WindowEvent{shell::WindowEvent::Kind::Focused, gained});
}

// A file and a folder at the marker path both switch events off at start. The sender is still
// created, but no event is sent, so the message count stays where it was.
TEST_F(UsageTest, MarkerAtStartTurnsEventsOffButTheWorkerStillRuns) {
    for (bool marker_is_folder : {false, true}) {
        SCOPED_TRACE(marker_is_folder ? "folder" : "file");
        // The second iteration must begin as a fresh process too, not just the whole test.
        reset_usage_state_for_testing();
        TempDir dir;
        if (marker_is_folder)
            fs::create_directory(dir.path() / "disable-client-events");
        else
            testing::write_text(dir.path() / "disable-client-events", "anything");
        uint64_t sent = usage_messages_sent();
        start_usage_service(dir.path(), "client", kNoServer);
        EXPECT_FALSE(get_client_events_enabled());
        EXPECT_TRUE(usage_sender_ready());
        record_pack_advice_view();
        focus("main");
        EXPECT_EQ(usage_messages_sent(), sent);
    }
}

TEST_F(UsageTest, AppOpenIsQueuedWithTheSessionAndConstantFields) {
    TempDir dir;
    ScopedTestClock clock(1'700'000'000'000);
    start_usage_service(dir.path(), "client", kNoServer);
    ASSERT_TRUE(get_client_events_enabled());
    ASSERT_TRUE(wait_for_pending([](const auto& p) { return p.size() == 1; }));
    Event open = pending_usage_events()[0];
    EXPECT_EQ(open.name, "app_open");
    EXPECT_EQ(open.session_id, *usage_session_id());
    // Event and session ids are 32 lowercase hex digits, and occurred_at is the test clock at
    // start.
    EXPECT_TRUE(std::regex_match(open.id, std::regex("^[0-9a-f]{32}$")));
    EXPECT_TRUE(std::regex_match(open.session_id, std::regex("^[0-9a-f]{32}$")));
    EXPECT_EQ(open.occurred_at, 1'700'000'000'000u);
    // The JSON keeps this fixed key order: id, session_id, name, occurred_at, version, platform,
    // environment.
    EXPECT_EQ(
        event_to_json(open).dump(),
        R"({"id":")" + open.id + R"(","session_id":")" + open.session_id +
            R"(","name":"app_open","occurred_at":1700000000000,"version":"0.2.72","platform":"macos","environment":"production"})");

    // A second start finds the slots filled: no second worker, no second
    // "app_open", the same session.
    std::string session = *usage_session_id();
    uint64_t sent = usage_messages_sent();
    start_usage_service(dir.path(), "client", kNoServer);
    EXPECT_EQ(usage_messages_sent(), sent);
    EXPECT_EQ(*usage_session_id(), session);
}

TEST_F(UsageTest, SwitchingOffWritesTheMarkerAndClearsPendingEvents) {
    TempDir dir;
    // Before the service starts there is no data directory, so the setting cannot be changed.
    EXPECT_EQ(set_client_events_enabled(false).error(), "Usage preferences are not initialized");

    // The service is started on a nested directory that does not exist yet; the marker is later
    // written inside it.
    start_usage_service(dir.path() / "nested", std::nullopt, kNoServer);
    record_pack_advice_view();
    ASSERT_TRUE(wait_for_pending([](const auto& p) {
        return names(p) == std::vector<std::string>{"app_open", "pack_advice_viewed"};
    }));

    // Switching off writes the marker with "disabled" and clears the pending list, including
    // app_open.
    ASSERT_TRUE(set_client_events_enabled(false).ok());
    EXPECT_EQ(testing::read_text(dir.path() / "nested" / "disable-client-events"), "disabled");
    EXPECT_FALSE(get_client_events_enabled());
    EXPECT_TRUE(wait_for_pending([](const auto& p) { return p.empty(); }));
    uint64_t sent = usage_messages_sent();
    record_pack_advice_view();
    EXPECT_EQ(usage_messages_sent(), sent);

    ASSERT_TRUE(set_client_events_enabled(true).ok());
    EXPECT_FALSE(fs::exists(dir.path() / "nested" / "disable-client-events"));
    EXPECT_TRUE(get_client_events_enabled());
    ASSERT_TRUE(set_client_events_enabled(true).ok());  // no marker: nothing to touch
    record_pack_advice_view();
    // After switching back on, only the new event is pending, because the earlier ones were
    // cleared.
    EXPECT_TRUE(wait_for_pending(
        [](const auto& p) { return names(p) == std::vector<std::string>{"pack_advice_viewed"}; }));
}

// One message goes out at the first focus. Nothing goes at 59,999 ms later, and a second goes at
// exactly 60,000 ms. Another window's label and a loss of focus send nothing.
TEST_F(UsageTest, ForegroundGateAllowsOneEventPerMinuteForWindowMainOnly) {
    TempDir dir;
    ScopedTestClock clock(1'700'000'000'000);
    // Before the service starts nothing can be queued, and the gate stays put.
    focus("main");
    EXPECT_EQ(last_foreground_event_ms().load(), 0u);

    start_usage_service(dir.path(), "client", kNoServer);
    uint64_t base = usage_messages_sent();  // "app_open"
    focus("main");
    EXPECT_EQ(usage_messages_sent(), base + 1);
    advance_test_clock_ms(59'999);
    focus("main");
    EXPECT_EQ(usage_messages_sent(), base + 1);
    advance_test_clock_ms(1);
    focus("main");
    EXPECT_EQ(usage_messages_sent(), base + 2);

    advance_test_clock_ms(120'000);
    focus("desktop-card-preview");
    focus("main", /*gained=*/false);
    EXPECT_EQ(usage_messages_sent(), base + 2);

    EXPECT_TRUE(wait_for_pending([](const auto& p) {
        return names(p) == std::vector<std::string>{"app_open", "app_foreground", "app_foreground"};
    }));

    // A clock set back counts as no time passed.
    set_test_clock_ms(1'000);
    focus("main");
    EXPECT_EQ(usage_messages_sent(), base + 2);
}

// A wall clock before 1970 means no foreground event can be recorded.
TEST_F(UsageTest, ClockBefore1970RecordsNoForeground) {
    TempDir dir;
    ScopedTestClock clock(-5'000);
    start_usage_service(dir.path(), "client", kNoServer);
    EXPECT_FALSE(record_foreground_if_due());
}

Event event(std::string id, uint64_t at) {
    Event e;
    e.id = std::move(id);
    e.name = "x";
    e.occurred_at = at;
    return e;
}

// The return value is true only when the queue changed. A repeated id keeps the first event and
// its occurred_at. With the last argument false, even a new id is not added. Clear reports false
// on an already empty queue.
TEST(UsageQueue, MessagesDeduplicateAndClear) {
    UsageQueue queue;
    EXPECT_TRUE(apply_usage_message(queue, {UsageMessage::Kind::Event, event("a", 1)}, true));
    EXPECT_FALSE(apply_usage_message(queue, {UsageMessage::Kind::Event, event("a", 2)}, true));
    EXPECT_FALSE(apply_usage_message(queue, {UsageMessage::Kind::Event, event("b", 2)}, false));
    ASSERT_EQ(queue.pending.size(), 1u);
    EXPECT_EQ(queue.pending[0].occurred_at, 1u);
    EXPECT_TRUE(apply_usage_message(queue, UsageMessage::clear(), true));
    EXPECT_FALSE(apply_usage_message(queue, UsageMessage::clear(), true));
}

// Both ends of the window are kept: exactly seven days back and exactly five minutes ahead. Time 0
// and anything one millisecond further out are dropped. The cap then removes from the front, so
// 2005 events leave ids 5 through 2004.
TEST(UsageQueue, PruneKeepsSevenDaysBackAndFiveMinutesAheadThenCaps) {
    const uint64_t now = 1'700'000'000'000;
    UsageQueue queue;
    queue.pending = {event("zero", 0), event("week", now - 604'800'000), event("too-old", now - 604'800'001),
                     event("ahead", now + 300'000), event("too-far", now + 300'001)};
    prune_usage_queue(queue, now);
    ASSERT_EQ(queue.pending.size(), 2u);
    EXPECT_EQ(queue.pending[0].id, "week");
    EXPECT_EQ(queue.pending[1].id, "ahead");

    queue.pending.clear();
    for (int i = 0; i < 2005; ++i) queue.pending.push_back(event(std::to_string(i), now));
    prune_usage_queue(queue, now);
    ASSERT_EQ(queue.pending.size(), 2000u);
    EXPECT_EQ(queue.pending.front().id, "5");
}

// An empty channel gives Timeout, and a queued message gives Message. Once the only sender is
// gone, the receiver reports Disconnected. A send after the receiver is destroyed returns false.
TEST(UsageChannel, SendFailsOnceTheWorkerIsGoneAndTheWorkerSeesTheLastSender) {
    auto channel = make_usage_channel();
    UsageMessage out;
    EXPECT_EQ(channel.receiver.receive(std::chrono::milliseconds(1), out), UsageReceiver::Status::Timeout);
    EXPECT_TRUE(channel.sender->send(UsageMessage::clear()));
    EXPECT_EQ(channel.receiver.receive(std::chrono::milliseconds(1), out), UsageReceiver::Status::Message);
    channel.sender.reset();
    EXPECT_EQ(channel.receiver.receive(std::chrono::seconds(5), out), UsageReceiver::Status::Disconnected);

    auto other = make_usage_channel();
    { UsageReceiver gone = std::move(other.receiver); }
    EXPECT_FALSE(other.sender->send(UsageMessage::clear()));
}

}  // namespace
}  // namespace tarnwick::client_events
