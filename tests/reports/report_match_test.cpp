// Deck and match reports against a stand-in API server on loopback, with the
// data directory in a temporary HOME.
#include "reports/report_match.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/match_report.hpp"
#include "support/api_server.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"
#include "tracker/matches/match_store.hpp"

namespace tarnwick::reports {
namespace {

namespace fs = std::filesystem;
using testing::ApiReply;
using testing::ApiRequest;
using testing::ApiServer;
using testing::ConsoleCapture;
using testing::TempDir;
using tracker::MatchDeckCard;
using tracker::MatchRecord;
using Json = nlohmann::json;

// Same baseline as the report tests, plus a chosen id so stored records can be told apart. It also
// takes a flag to mark the deck incomplete, which makes report_match skip the deck request.
MatchRecord mage(std::string id, bool deck_complete = true) {
    MatchRecord record;
    record.id = std::move(id);
    record.format = "FT_STANDARD";
    record.match_type = "GT_RANKED";
    record.player_class = "MAGE";
    record.opponent_class = "WARRIOR";
    record.result = "WON";
    record.turns = 9;
    record.created_at = 1'700'000'000;
    record.deck_cards = {MatchDeckCard{"CS2_029", "Fireball", std::nullopt, 4, "COMMON", 2}};
    record.deck_complete = deck_complete;
    return record;
}

// The deck id of the baseline record. It is the same pinned digest as in the report tests, so it
// does not depend on the record's id.
const std::string kDeckId = "4e1c1303aa7babb5583496cf67bf0773b0bf955a9ee101bc822b24e98df943ef";

// The server of the happy path: acknowledges every deck and match it is sent.
ApiReply acknowledge(const ApiRequest& request) {
    // The request body is parsed only so the match reply can echo back its id.
    Json body = Json::parse(request.body);
    if (request.path == kDeckReportPath)
        return {200, Json{{"success", true}, {"deck_id", deck_id(mage("x"))}}.dump()};
    // Matches are answered with 201 and decks with 200, and report_match accepts both.
    return {201, Json{{"success", true}, {"match_id", body["id"]}}.dump()};
}

// Each test gets a fresh HOME in a temporary directory and its own loopback server. The client id
// file, matches.json and reported-decks.json therefore start from nothing.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        // This client id is sent as client_id and becomes the first half of each key in
        // reported-decks.json.
        testing::write_text(data() / "telemetry-client-id.txt", "client");
    }
    // The data directory sits under the overridden HOME, in the place report_match reads from, so
    // nothing outside the temporary directory is touched.
    fs::path data() const { return home.path() / "Library" / "Application Support" / "com.tarnwick.app"; }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        // The request paths in order of arrival, so a test can check both which endpoints were hit
        // and their order.
        for (const auto& request : server.requests()) out.push_back(request.path);
        return out;
    }
    void store(const std::vector<MatchRecord>& records) {
        // The tracker's own serializer is used, so records are stored in the format that
        // report_match_thread and the backfill read and write back.
        testing::write_text(data() / "matches.json", tracker::write_match_records(records));
    }
    std::vector<MatchRecord> stored() {
        // value() throws when the file cannot be parsed, which fails the test.
        return tracker::read_match_records(testing::read_text(data() / "matches.json")).value();
    }

    // The member order matters. home is built before home_env reads its path, and destruction in
    // reverse order restores HOME before the directory is removed.
    TempDir home;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    ApiServer server;
};

TEST_F(Reports, ADeckIsSentOncePerClientThenNamedByItsId) {
    server.set_handler(acknowledge);
    auto first = report_match(mage("m1"), server.base());
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), ReportOutcome::Reported);
    // On the first report of a deck, the deck is sent first and the match second, and the match
    // carries the deck's id.
    ASSERT_EQ(paths(), (std::vector<std::string>{"/api/v1/deck/report", "/api/v1/match/report"}));
    auto requests = server.requests();
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].user_agent, "Tarnwick-Client/0.2.72");
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"cards":[{"card_id":"CS2_029","count":2}],"client_id":"client",)"
              R"("format":"FT_STANDARD","match_type":"GT_RANKED","name":"","player_class":"MAGE"})");
    EXPECT_EQ(Json::parse(requests[1].body)["deck_id"], kDeckId);
    // After the deck is acknowledged, the pair "client|<deck id>" is stored in a JSON array.
    EXPECT_EQ(testing::read_text(data() / "reported-decks.json"), R"(["client|)" + kDeckId + R"("])");

    // Same client, same deck: the stored pair makes report_match skip the deck request, so only
    // the match is sent.
    ASSERT_TRUE(report_match(mage("m2"), server.base()).ok());
    requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].path, "/api/v1/match/report");
    // The deck id is still sent with the match even though the deck was not sent again.
    EXPECT_EQ(Json::parse(requests[2].body)["deck_id"], kDeckId);
}

TEST_F(Reports, AnIncompleteDeckSendsOnlyTheMatchWithoutADeckId) {
    server.set_handler(acknowledge);
    ASSERT_TRUE(report_match(mage("m1", /*deck_complete=*/false), server.base()).ok());
    ASSERT_EQ(paths(), (std::vector<std::string>{"/api/v1/match/report"}));
    // An incomplete deck gets no id at all, not an empty one.
    EXPECT_FALSE(Json::parse(server.requests()[0].body).contains("deck_id"));
}

TEST_F(Reports, FailuresNameWhatWentWrong) {
    struct Case {
        const char* name;
        int deck_status;
        std::string deck_body;
        int match_status;
        std::string match_body;
        std::string error;
        size_t requests;
    };
    const std::string match_ok = R"({"success":true,"match_id":"m1"})";
    // A deck counts as acknowledged only when success is true and deck_id equals the sent deck's
    // id. A match counts only when match_id echoes the match. A failure status is reported with
    // its reason phrase, and a 302 is an error rather than a redirect to follow. requests shows
    // that a failed deck stops before the match is sent.
    const Case cases[] = {
        {"another deck id", 200, R"({"success":true,"deck_id":"other"})", 201, match_ok,
         "Server did not acknowledge this deck", 1},
        {"deck success false", 200, R"({"success":false,"deck_id":")" + kDeckId + R"("})", 201, match_ok,
         "Server did not acknowledge this deck", 1},
        {"match 404", 200, R"({"success":true,"deck_id":")" + kDeckId + R"("})", 404, match_ok,
         "Server returned status 404 Not Found", 2},
        {"another match id", 200, R"({"success":true,"deck_id":")" + kDeckId + R"("})", 200,
         R"({"success":true,"match_id":"m2"})", "Server did not acknowledge this match", 2},
        {"a deck redirect is not followed", 302, "", 201, match_ok, "Server returned status 302 Found", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiServer fresh;
        fresh.set_handler([&](const ApiRequest& request) {
            if (request.path == kDeckReportPath) return ApiReply{c.deck_status, c.deck_body};
            return ApiReply{c.match_status, c.match_body};
        });
        // Earlier cases acknowledge the deck and cache it. Removing the cache makes every case
        // send its deck again.
        fs::remove(data() / "reported-decks.json");
        auto outcome = report_match(mage("m1"), fresh.base());
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(fresh.requests().size(), c.requests);
    }

    server.set_handler([](const ApiRequest&) { return ApiReply{200, "not json"}; });
    // With the deck incomplete, only the match request is made, and its non-JSON reply fails under
    // the acknowledgment prefix.
    auto garbled = report_match(mage("m1", false), server.base());
    ASSERT_FALSE(garbled.ok());
    EXPECT_TRUE(garbled.error().starts_with("Invalid report acknowledgment: ")) << garbled.error();

    // A reply body is read up to 1 MiB, never further.
    server.set_handler([](const ApiRequest&) { return ApiReply{200, std::string(1'048'577, ' ')}; });
    // 1,048,577 bytes is one byte past 1 MiB (1,048,576), the smallest body the limit rejects.
    auto huge = report_match(mage("m1", false), server.base());
    ASSERT_FALSE(huge.ok());
    EXPECT_TRUE(huge.error().starts_with("Invalid report acknowledgment: response body for url"))
        << huge.error();

    // When no connection can be made, the error carries the "HTTP request failed: " prefix instead
    // of a status.
    auto refused = report_match(mage("m1", false), "http://127.0.0.1:9");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("HTTP request failed: ")) << refused.error();
}

TEST_F(Reports, AnUnreportableRecordSendsNothing) {
    server.set_handler(acknowledge);
    MatchRecord unknown = mage("m1");
    unknown.player_class = "UNKNOWN";
    auto outcome = report_match(unknown, server.base());
    ASSERT_TRUE(outcome.ok());
    // Not reportable is a successful outcome, not an error, and the server is never called.
    EXPECT_EQ(outcome.value(), ReportOutcome::NotReportable);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Reports, TheMatchThreadMarksTheStoredRecordSynced) {
    server.set_handler(acknowledge);
    store({mage("m1")});
    ConsoleCapture console;
    // The second argument names the stored record to update. On success it is marked synced with
    // telemetry version 4.
    report_match_thread(mage("m1"), "m1", server.base());
    EXPECT_EQ(console.count("[Telemetry] Reported match m1 successfully"), 1u);
    EXPECT_TRUE(stored()[0].synced);
    EXPECT_EQ(stored()[0].telemetry_version, 4u);

    server.set_handler([](const ApiRequest&) { return ApiReply{404, ""}; });
    // store() replaces matches.json, so stored()[0] is now m2.
    store({mage("m2")});
    report_match_thread(mage("m2"), "m2", server.base());
    EXPECT_EQ(console.count("[Telemetry] Failed to report match m2: Server returned status 404 Not Found"),
              1u);
    // On failure the message is logged and the stored record stays unsynced.
    EXPECT_FALSE(stored()[0].synced);
}

TEST_F(Reports, BackfillStopsAtItsFirstErrorAndCountsWhatItSynced) {
    // Both durations are zero, so the backfill runs without pausing.
    ReportSettings settings{server.base(), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    ConsoleCapture console;
    // There are no stored records yet in this fresh HOME, which counts as all synced.
    backfill_match_reports(settings);
    EXPECT_EQ(console.count("[Telemetry] All matches already synced."), 1u);

    server.set_handler([](const ApiRequest&) { return ApiReply{500, ""}; });
    store({mage("a"), mage("b"), mage("c")});
    backfill_match_reports(settings);
    EXPECT_EQ(console.count("[Telemetry] Found 3 unsynced matches. Starting backfill..."), 1u);
    EXPECT_EQ(
        console.count("[Telemetry] Backfill failed for a: Server returned status 500 Internal Server Error"),
        1u);
    EXPECT_EQ(console.count("[Telemetry] Backfill complete: 0/3 matches synced."), 1u);
    // The single request is the deck report of "a". Its 500 ends the whole backfill, so "b" and
    // "c" are never tried and 0 of 3 are counted.
    EXPECT_EQ(server.requests().size(), 1u);

    // An unreportable record passes silently; a synced one is not offered.
    server.set_handler(acknowledge);
    MatchRecord draw = mage("d");
    draw.result = "DRAW";
    MatchRecord done = mage("e");
    done.synced = true;
    done.telemetry_version = 4;
    // "d" is a draw and is skipped without a log line. "e" is already synced and is not counted.
    // "f" is the only one sent, so the result reads 1 of 2.
    store({draw, mage("f"), done});
    backfill_match_reports(settings);
    EXPECT_EQ(console.count("[Telemetry] Backfill complete: 1/2 matches synced."), 1u);
    auto after = stored();
    // after[0] is the draw, which stays unsynced because nothing was sent for it.
    EXPECT_FALSE(after[0].synced);
    EXPECT_TRUE(after[1].synced);
}

}  // namespace
}  // namespace tarnwick::reports
