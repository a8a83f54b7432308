// The usage worker's queue file and uploads, one turn at a time against a
// real HTTP server on loopback, with the wall clock and the monotonic clock
// of the one-minute gap both set by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/clock.hpp"
#include "client_events/usage.hpp"
#include "client_events/usage_queue.hpp"
#include "client_events/usage_upload.hpp"
#include "client_events/usage_worker.hpp"
#include "support/api_server.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"

namespace tarnwick::client_events {
namespace {

namespace fs = std::filesystem;
using testing::ApiReply;
using testing::ApiRequest;
using testing::ApiServer;
using testing::ConsoleCapture;
using testing::TempDir;
using Json = nlohmann::json;

// The wall clock in milliseconds, fixed for each test by ScopedTestClock. Events stamped with it
// sit inside the prune window.
constexpr int64_t kNow = 1'700'000'000'000;
// The console line the worker prints when a batch stays pending after an attempt.
const char* kDeferred = "[Usage] Delivery deferred; keeping the pending batch";

Event event_at(std::string id, uint64_t at) {
    Event e;
    e.id = std::move(id);
    e.session_id = "session";
    e.name = "app_open";
    e.occurred_at = at;
    return e;
}

// Ids run e0, e1, … in list order, which lets tests see which positions survive pruning.
UsageQueue queue_of(size_t count, uint64_t at = kNow) {
    UsageQueue queue;
    queue.installation_id = "install";
    for (size_t i = 0; i < count; ++i) queue.pending.push_back(event_at("e" + std::to_string(i), at));
    return queue;
}

// Answers every upload with all the ids it carried.
ApiReply accept_all(const ApiRequest& request) {
    // Echoing back every id sent makes each upload a full acknowledgement.
    Json ids = Json::array();
    const Json body = Json::parse(request.body);
    for (const auto& event : body["events"]) ids.push_back(event["id"]);
    return ApiReply{200, Json{{"success", true}, {"accepted_ids", ids}}.dump()};
}

// Every test gets a fresh loopback server, temporary data directory, channel and test clock. The
// usage globals are reset around each test.
class Uploader : public ::testing::Test {
protected:
    void SetUp() override { reset_usage_state_for_testing(); }
    void TearDown() override { reset_usage_state_for_testing(); }

    // Passing nullopt opens with no client id; the first test shows the worker then generates a
    // 32-hex installation id. An id already in the queue file takes precedence over the one
    // passed.
    UsageWorker open(const std::optional<std::string>& client_id = "client") {
        UsageWorkerSettings settings;
        settings.api_base = server.base();
        // A zero wait keeps a turn from blocking when no message is queued.
        settings.receive_wait = std::chrono::milliseconds(0);
        // The worker reads the fixture's monotonic field, so a test moves the one-minute gap
        // forward by adding to that field.
        settings.monotonic_now = [this] { return monotonic; };
        auto worker = open_usage_worker(dir.path(), client_id, std::move(settings));
        EXPECT_TRUE(worker.ok()) << worker.error();
        return std::move(worker).value();
    }
    void turn(UsageWorker& worker) {
        auto end = run_usage_turn(worker, channel.receiver);
        ASSERT_TRUE(end.ok()) << end.error();
    }
    fs::path queue_file() const { return dir.path() / kQueueFileName; }
    // Reads the file fresh each time; value() fails the test if the file does not parse.
    UsageQueue stored() { return parse_usage_queue(testing::read_text(queue_file())).value(); }
    void store(const UsageQueue& queue) { ASSERT_TRUE(persist_usage_queue(queue, queue_file()).ok()); }

    ScopedTestClock clock{kNow};
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1)};
    TempDir dir;
    ApiServer server;
    UsageChannel channel = make_usage_channel();
};

// With no events, a turn neither writes the file nor sends a request. After the first event, one
// upload goes out, and the accepted batch leaves the stored queue empty.
TEST_F(Uploader, NewInstallationWritesTheFileOnlyWithItsFirstEvent) {
    server.set_handler(accept_all);
    UsageWorker worker = open(std::nullopt);
    EXPECT_TRUE(std::regex_match(worker.queue.installation_id, std::regex("^[0-9a-f]{32}$")));
    turn(worker);
    EXPECT_FALSE(fs::exists(queue_file()));
    EXPECT_TRUE(server.requests().empty());

    ASSERT_TRUE(channel.sender->send(UsageMessage{UsageMessage::Kind::Event, event_at("first", kNow)}));
    turn(worker);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(Json::parse(server.requests()[0].body)["installation_id"], worker.queue.installation_id);
    EXPECT_EQ(stored(), (UsageQueue{worker.queue.installation_id, {}}));
}

// Each iteration does a turn, a same-minute turn, a turn at +59 s, then adds 1 s. So an upload
// happens only at the first turn of each minute: 50, 50 and 20 of the 120 events, with nothing
// left by the fourth minute.
TEST_F(Uploader, BatchesOfFiftyAMinuteApartWithSortedKeys) {
    server.set_handler(accept_all);
    store(queue_of(120));
    UsageWorker worker = open();
    EXPECT_EQ(worker.queue.installation_id, "install");  // the stored id wins over the client id

    std::vector<size_t> sizes;
    for (int minute = 0; minute < 4; ++minute) {
        turn(worker);
        turn(worker);  // within the same minute: no second attempt
        monotonic += std::chrono::seconds(59);
        turn(worker);
        monotonic += std::chrono::seconds(1);
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) sizes.push_back(Json::parse(request.body)["events"].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
    EXPECT_TRUE(stored().pending.empty());

    const ApiRequest& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/api/v1/client-events");
    EXPECT_EQ(first.user_agent, "Desktop-Usage/0.2.72");
    EXPECT_EQ(first.content_type, "application/json");
    // Keys are sorted at both levels: each event's fields alphabetically, then events before
    // installation_id before product.
    EXPECT_TRUE(first.body.starts_with(
        R"({"events":[{"environment":"production","id":"e0","name":"app_open","occurred_at":1700000000000,)"
        R"("platform":"macos","session_id":"session","version":"0.2.72"},{"environment")"))
        << first.body;
    EXPECT_TRUE(first.body.ends_with(R"(],"installation_id":"install","product":"tarnwick"})")) << first.body;
}

// A batch is removed only on a 2xx status whose body says success and whose accepted_ids cover
// every id sent, with no foreign id. The 202 case lists every id twice and still counts as
// delivered, so repeats in the acknowledgement are tolerated.
TEST_F(Uploader, OnlyAFullAcknowledgementInA2xxAnswerRemovesTheBatch) {
    std::string all_ids;
    for (int i = 0; i < 50; ++i) all_ids += std::string(i ? "," : "") + "\"e" + std::to_string(i) + "\"";
    std::string all_but_last = all_ids.substr(0, all_ids.rfind(','));
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool delivered;
    };
    const Case cases[] = {
        {"49 of 50", 200, R"({"success":true,"accepted_ids":[)" + all_but_last + "]}", false},
        {"a foreign id", 200, R"({"success":true,"accepted_ids":[)" + all_ids + R"(,"other"]})", false},
        {"not acknowledged", 200, R"({"success":false,"accepted_ids":[)" + all_ids + "]}", false},
        {"no accepted ids", 200, R"({"success":true})", false},
        {"not JSON", 200, "ok", false},
        {"status 500", 500, R"({"success":true,"accepted_ids":[)" + all_ids + "]}", false},
        {"status 202", 202, R"({"success":true,"accepted_ids":[)" + all_ids + "," + all_ids + "]}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_handler([&](const ApiRequest&) { return ApiReply{c.status, c.body}; });
        store(queue_of(50));
        ConsoleCapture console;
        UsageWorker worker = open();
        turn(worker);
        EXPECT_EQ(console.count(kDeferred), c.delivered ? 0u : 1u);
        EXPECT_EQ(worker.queue.pending.size(), c.delivered ? 0u : 50u);
        EXPECT_EQ(stored().pending.size(), c.delivered ? 0u : 50u);
    }
}

// The server has no handler set, so the upload is deferred and the file keeps the pruned queue. e0
// (time 0) and e1 (more than five minutes ahead) are dropped. That leaves 2003, and the cap then
// removes e2, e3 and e4 by list position; e3 goes although it lies in the future.
TEST_F(Uploader, PruningAndTheCapRewriteTheLoadedQueue) {
    UsageQueue queue = queue_of(2005);
    queue.pending[0].occurred_at = 0;
    queue.pending[1].occurred_at = kNow + 300'001;
    queue.pending[2].occurred_at = kNow - 604'800'000;  // exactly 7 days old: kept
    queue.pending[3].occurred_at = kNow + 300'000;
    store(queue);
    UsageWorker worker = open();
    turn(worker);  // the upload goes to a server that answers 404: deferred
    UsageQueue after = stored();
    ASSERT_EQ(after.pending.size(), 2000u);
    // Two dropped by time, then the three oldest of the rest by the cap.
    EXPECT_EQ(after.pending.front().id, "e5");
    EXPECT_EQ(after.pending.back().id, "e2004");

    queue = queue_of(3);
    // One millisecond past seven days is dropped, so e1 goes and e2 becomes the second entry.
    queue.pending[1].occurred_at = kNow - 604'800'001;
    store(queue);
    worker = open();
    turn(worker);
    after = stored();
    ASSERT_EQ(after.pending.size(), 2u);
    EXPECT_EQ(after.pending[1].id, "e2");
}

// The first "same" is saved and its upload deferred. A second event with the same id changes
// nothing, so the deleted file is not recreated. Switching off makes the next turn write an empty
// queue without a new request.
TEST_F(Uploader, RepeatedIdsAndSwitchingOff) {
    UsageWorker worker = open();
    ASSERT_TRUE(channel.sender->send(UsageMessage{UsageMessage::Kind::Event, event_at("same", kNow)}));
    turn(worker);  // saved, then an attempt that the 404 defers
    fs::remove(queue_file());
    ASSERT_TRUE(channel.sender->send(UsageMessage{UsageMessage::Kind::Event, event_at("same", kNow)}));
    turn(worker);
    EXPECT_FALSE(fs::exists(queue_file())) << "a repeated id must not rewrite the file";
    EXPECT_EQ(worker.queue.pending.size(), 1u);

    usage_events_enabled().store(false);
    turn(worker);
    EXPECT_TRUE(stored().pending.empty());
    EXPECT_EQ(server.requests().size(), 1u);
}

// A valid queue of exactly `size` bytes: white space after the document.
std::string queue_text_of_size(size_t size) {
    // The size must be at least the serialized length; trailing spaces pad the rest.
    std::string text = serialize_usage_queue(queue_of(3));
    text.append(size - text.size(), ' ');
    return text;
}

TEST_F(Uploader, AnOversizedOrDamagedQueueFileIsMovedAsideAndAFreshQueueStarts) {
    // A file of exactly the limit is still loaded with its three events.
    testing::write_text(queue_file(), queue_text_of_size(kLargestQueueFileBytes));
    EXPECT_EQ(open().queue.pending.size(), 3u);

    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"one byte over", queue_text_of_size(kLargestQueueFileBytes + 1),
         "Usage queue exceeds its size limit"},
        {"not a queue", "[1]", "invalid type: integer `1`, expected a string at line 1"},
        {"an event short of a key", R"({"installation_id":"i","pending":[{"id":"x"}]})",
         "missing field `session_id` at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory, so an aside file left by an earlier case
        // cannot interfere.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        testing::write_text(queue_file(), c.text);
        ConsoleCapture console;
        UsageWorker worker = open("client");
        EXPECT_EQ(worker.queue, (UsageQueue{"client", {}}));
        fs::path aside = queue_file();
        // The aside name is the queue path plus ".bad-" and the wall clock in whole seconds.
        aside += ".bad-" + std::to_string(kNow / 1000);
        EXPECT_EQ(testing::read_text(aside), c.text);
        EXPECT_FALSE(fs::exists(queue_file()));
        auto lines = console.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].text.starts_with("[Usage] Moved the unusable queue file aside to " +
                                              aside.string() + ": " + c.reason))
            << lines[0].text;
    }
}

// Reader errors name the record they expected. The acknowledgement reader also rejects an array of
// the wrong length and a repeated key.
TEST(UsageQueueFile, ReaderErrorsNameTheRecord) {
    struct Case {
        std::string error;
        std::string starts;
    };
    for (const Case& c :
         {Case{parse_usage_queue("7").error(), "invalid type: integer `7`, expected struct Queue at line 1"},
          Case{parse_usage_queue(R"({"installation_id":"i","pending":[7]})").error(),
               "invalid type: integer `7`, expected struct Event at line 1"},
          Case{parse_ack("[true]").error(), "invalid length 1, expected struct Ack with 2 elements"},
          Case{parse_ack(R"({"success":true,"success":true})").error(), "duplicate field `success`"}}) {
        EXPECT_TRUE(c.error.starts_with(c.starts)) << c.error;
    }
}

TEST(UsageWorkerThread, AWorkerThatCannotStartSaysWhyAndStops) {
    TempDir dir;
    testing::write_text(dir.path() / "file", "x");
    ConsoleCapture console;
    auto channel = make_usage_channel();
    // The data directory lies under a regular file, so the worker cannot be set up; it prints one
    // line and returns.
    usage_thread_main(std::move(channel.receiver), dir.path() / "file" / "data", std::nullopt, {});
    auto lines = console.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.starts_with("[Usage] Background reporting stopped: Not a directory"))
        << lines[0].text;
}

}  // namespace
}  // namespace tarnwick::client_events
