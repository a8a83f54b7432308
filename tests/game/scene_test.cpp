/*
 * Tests how the game's current scene is read. parse_elapsed_time converts ps elapsed times
 * ([[d-]hh:]mm:ss) into seconds. scene_from_loading_screen_log maps the last currMode= value to
 * the collection, play or other scene. newest_loading_screen_log picks the newest
 * LoadingScreen.log written after a start time, directly in a folder or one level below.
 * detect_game_scene combines these, using the running game's start as that time.
 */
#include "game/scene.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "game/stand_in_game.hpp"
#include "support/test_support.hpp"

namespace tarnwick::game {
namespace {

namespace fs = std::filesystem;
using testing::GameProcessLock;
using testing::StandInGame;
using testing::TempDir;
using testing::write_text;

TEST(ParseElapsedTime, ReadsPsElapsedTimes) {
    struct Case {
        std::string text;
        std::optional<uint64_t> seconds;
    };
    // "2-01:05:07" is 2×86400 + 3600 + 300 + 7 = 176707. A single field, four fields, letters, a
    // leading minus, an empty field, a leading space and a '+' are all refused.
    const Case cases[] = {
        {"05:07", 307},
        {"01:05:07", 3907},
        {"2-01:05:07", 176707},
        {"2-05:07", 2 * 86400 + 307},
        {"00:00", 0},
        {"5", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"a:05", std::nullopt},
        {"-01:05:07", std::nullopt},
        {"05:", std::nullopt},
        {" 05:07", std::nullopt},
        {"+5:07", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_elapsed_time(c.text), c.seconds);
    }
}

TEST(SceneFromLoadingScreenLog, TheLastModeLineDecides) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t scene;
    };
    // Only the last currMode= counts and its whole value must match; a CR or a missing final
    // newline does no harm, and a blank value falls back to the other scene.
    const Case cases[] = {
        {"collection", "x currMode=COLLECTIONMANAGER\n", kSceneCollection},
        {"earlier lines do not matter", "currMode=TOURNAMENT\ncurrMode=COLLECTIONMANAGER\n",
         kSceneCollection},
        {"hub after collection", "currMode=COLLECTIONMANAGER\nLoadingScreen currMode=HUB nextMode=X\n",
         kSceneOther},
        {"the whole run is compared", "currMode=COLLECTIONMANAGER_X\n", kSceneOther},
        {"play screens", "prevMode=HUB currMode=PVP_DUNGEON_RUN\r\n", kScenePlay},
        {"adventure, no final newline", "a\ncurrMode=ADVENTURE", kScenePlay},
        {"tournament before trailing lines", "currMode=TOURNAMENT\nother\n\n", kScenePlay},
        {"empty value", "currMode=COLLECTIONMANAGER\ncurrMode= \n", kSceneOther},
        {"no marker", "nothing here\n", kSceneOther},
        {"empty log", "", kSceneOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scene_from_loading_screen_log(c.text), c.scene);
    }
}

void set_age(const fs::path& file, std::chrono::seconds age) {
    // Moves the modification time back by age from now, on the file clock, so files can be placed
    // before or after a start time.
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

TEST(NewestLoadingScreenLog, TakesTheNewestOfThisRunFromFoldersAndTheirSubfolders) {
    TempDir logs;
    TempDir other;
    fs::create_directories(logs.path() / "Hearthstone_2024_01_01");
    fs::path in_session = logs.path() / "Hearthstone_2024_01_01" / "LoadingScreen.log";
    fs::path direct = other.path() / "LoadingScreen.log";
    fs::path stale = logs.path() / "LoadingScreen.log";
    write_text(in_session, "currMode=HUB\n");
    write_text(direct, "currMode=HUB\n");
    write_text(stale, "currMode=HUB\n");
    write_text(other.path() / "Power.log", "");
    set_age(stale, std::chrono::hours(2));
    set_age(in_session, std::chrono::seconds(30));
    set_age(direct, std::chrono::seconds(10));

    // Start is an hour ago: the 2 h old stale log is before it, and the missing folder and
    // Power.log are ignored.
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<fs::path> dirs{logs.path(), other.path(), logs.path() / "missing"};
    EXPECT_EQ(newest_loading_screen_log(dirs, start), direct);
    set_age(direct, std::chrono::hours(3));
    // With the newest one aged past the start, the one in the subfolder wins; once both are older,
    // nothing is returned.
    EXPECT_EQ(newest_loading_screen_log(dirs, start), in_session);
    set_age(in_session, std::chrono::hours(3));
    EXPECT_EQ(newest_loading_screen_log(dirs, start), std::nullopt);
}

TEST(DetectGameScene, ReadsOnlyALogWrittenSinceTheGameStarted) {
    GameProcessLock lock;
    TempDir logs;
    fs::path log = logs.path() / "LoadingScreen.log";
    write_text(log, "currMode=TOURNAMENT\ncurrMode=COLLECTIONMANAGER\n");
    std::vector<fs::path> dirs{logs.path()};
    // With no game running there is no start time, so even a collection log gives the other scene.
    EXPECT_EQ(detect_game_scene(dirs), kSceneOther) << "no game runs";

    StandInGame game;
    // Written again once the game runs: on a busy machine the start may come
    // more than the start margin after the first write.
    write_text(log, "currMode=TOURNAMENT\ncurrMode=COLLECTIONMANAGER\n");
    EXPECT_EQ(detect_game_scene(dirs), kSceneCollection);
    // A log left by an earlier run of the game.
    set_age(log, std::chrono::minutes(2));
    // Two minutes old is before the game's start, so the log is ignored.
    EXPECT_EQ(detect_game_scene(dirs), kSceneOther);
    write_text(log, "currMode=TOURNAMENT\n");
    EXPECT_EQ(detect_game_scene(dirs), kScenePlay);
    write_text(log, std::string("currMode=COLLECTIONMANAGER\xff\n"));
    EXPECT_EQ(detect_game_scene(dirs), kSceneOther) << "not UTF-8";
}

}  // namespace
}  // namespace tarnwick::game
