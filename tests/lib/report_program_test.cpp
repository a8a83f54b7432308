// The real program under the headless backend follows a game log live, and
// the finished match reaches a stand-in API server on loopback and is marked
// synced in the match history.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "game/stand_in_game.hpp"
#include "shell/child_process.hpp"
#include "support/api_server.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Polls (bounded) until the condition holds.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = kHangBound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ReportProgram, ALiveMatchIsReportedOnceAndMarkedSynced) {
    // The watcher ends a match early when it finds no game, so a stand-in runs.
    GameProcessLock lock;
    StandInGame game;
    TempDir home;
    ApiServer api;
    api.set_handler([](const ApiRequest& request) {
        auto body = Json::parse(request.body);
        return ApiReply{201, Json{{"success", true}, {"match_id", body["id"]}}.dump()};
    });
    const fs::path log =
        home.path() / "Library" / "Logs" / "Unity" / "Hearthstone_2024_05_01_10_00_00" / "Power.log";
    fs::create_directories(log.parent_path());
    write_text(log, "");
    const fs::path matches =
        home.path() / "Library" / "Application Support" / "com.tarnwick.app" / "matches.json";

    ChildOptions options = headless_options(home.path());
    options.env["TARNWICK_API_BASE"] = api.base();
    Child child(TARNWICK_BINARY, options);
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    // The start-up backfill finds nothing; only then does the game begin, so
    // the one report below is the match thread's.
    ASSERT_TRUE(eventually([&] {
        return child.stdout_text().find("[Telemetry] All matches already synced.") != std::string::npos;
    }));
    child.send_line(R"({"id":1,"cmd":"start_tracker","args":{}})");
    ASSERT_TRUE(child.wait_for(answer_to(1)));

    std::string text = read_text(fixture_log("hstd-174258-ranked-standard-loss.power.log"));
    text.resize(text.rfind('\n') + 1);
    const size_t half = text.rfind('\n', text.size() / 2) + 1;
    std::ofstream(log, std::ios::binary | std::ios::app) << text.substr(0, half);
    ASSERT_TRUE(child.wait_for([](const Json& l) {
        return l.value("event", "") == "hs-tracker-update" && l["payload"].value("in_match", false);
    }));
    std::ofstream(log, std::ios::binary | std::ios::app) << text.substr(half);

    ASSERT_TRUE(eventually([&] {
        if (!fs::exists(matches)) return false;
        auto stored = Json::parse(read_text(matches), nullptr, false);
        return stored.is_array() && stored.size() == 1 && stored[0]["synced"] == true &&
               stored[0]["telemetry_version"] == 4;
    })) << read_text(matches);
    // The usage uploads go to the same server; the reports are the rest.
    std::vector<ApiRequest> requests;
    for (auto& request : api.requests())
        if (request.path != "/api/v1/client-events") requests.push_back(std::move(request));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/match/report");
    auto report = Json::parse(requests[0].body);
    auto stored = Json::parse(read_text(matches));
    EXPECT_EQ(report["id"], stored[0]["telemetry_id"]);
    EXPECT_EQ(report["result"], stored[0]["result"]);
    EXPECT_EQ(report["client_id"], read_text(matches.parent_path() / "telemetry-client-id.txt"));
    EXPECT_TRUE(eventually([&] {
        return child.stdout_text().find("[Telemetry] Reported match " + stored[0]["id"].get<std::string>() +
                                        " successfully") != std::string::npos;
    }));
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace
}  // namespace tarnwick::testing
