// Real game logs followed live by the real program on its headless backend:
// every "hs-tracker-update" it sends must read back strictly as a snapshot,
// and the last one before the game ends must show the final turn, both
// classes and the local player on the local side.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "game/stand_in_game.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"
#include "tracker/snapshot/snapshot_schema.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Case {
    const char* file;
    uint32_t final_turn;
    const char* player_name;
    const char* player_class;
    const char* opponent_class;
};

void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(SnapshotProgram, RealLogsFollowedLiveGiveValidSnapshots) {
    const Case cases[] = {
        {"hstd-174258-casual-wild-win.power.log", 20, "ImaSugu#1183", "PALADIN", "PRIEST"},
        {"hstd-174258-ranked-standard-loss.power.log", 23, "AndrewIsLive#1973", "PRIEST", "DEATHKNIGHT"},
        {"hstd-185749-ranked-wild-loss.power.log", 10, "Eyeronic#11298", "DRUID", "WARLOCK"},
        {"hstd-13740-concede-in-mulligan.power.log", 1, "Epix", "HUNTER", "PRIEST"},
        {"enUS-134558-vs-ai-wild-win.power.log", 28, "Mark#23963", "HUNTER", "WARRIOR"},
    };
    // The watcher ends a match whose game process is gone, so a stand-in
    // game runs while the logs are followed.
    GameProcessLock game_lock;
    StandInGame game;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir home;
        fs::path log =
            home.path() / "Library" / "Logs" / "Unity" / "Hearthstone_2024_05_01_10_00_00" / "Power.log";
        fs::create_directories(log.parent_path());
        write_text(log, "");
        Child child(TARNWICK_BINARY, headless_options(home.path()));
        ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
        child.send_line(R"({"id":1,"cmd":"start_tracker"})");
        ASSERT_TRUE(child.wait_for(answer_to(1)));

        // Everything up to the line that ends the game, then the rest.
        std::string text = read_text(fixture_log(c.file));
        text.resize(text.rfind('\n') + 1);
        const size_t game_over =
            std::min(text.find("tag=STATE value=COMPLETE"), text.find("value=FINAL_GAMEOVER"));
        const size_t complete = text.rfind('\n', game_over) + 1;
        append(log, text.substr(0, complete));

        std::optional<Json> last_in_match;
        auto snapshots_until = [&](auto done) {
            return child.wait_for(
                [&](const Json& line) {
                    if (line.value("event", "") != "hs-tracker-update") return false;
                    const std::string fault = check_snapshot_text(line["payload"].dump());
                    EXPECT_EQ(fault, "");
                    if (line["payload"]["in_match"] == true) last_in_match = line["payload"];
                    return done(line["payload"]);
                },
                30s);
        };
        ASSERT_TRUE(snapshots_until([&](const Json& s) {
            return s["in_match"] == true && s["turn"] == c.final_turn;
        })) << "last snapshot in the match: "
            << (last_in_match ? (*last_in_match)["turn"].dump() : "none");
        append(log, text.substr(complete));
        ASSERT_TRUE(snapshots_until([](const Json& s) { return s["in_match"] == false; }));

        ASSERT_TRUE(last_in_match);
        const Json& s = *last_in_match;
        EXPECT_EQ(s["turn"], c.final_turn);
        EXPECT_EQ(s["player_name"], c.player_name);
        EXPECT_EQ(s["player_class"], c.player_class);
        EXPECT_EQ(s["opponent_class"], c.opponent_class);
        child.close_input();
        EXPECT_EQ(child.wait_exit(), 0);
    }
}

}  // namespace
}  // namespace tarnwick::testing
