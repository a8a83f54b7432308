/*
 * Checks how pick_game_window chooses among listed windows and how the chosen one is described. A
 * window qualifies only if its owner pid is in the process list, its owner name contains the
 * game's name in exact case, and it has bounds. Its size, rounded half away from zero, must also
 * be at least 300 by 200. Among qualifying windows, a score of area plus bonuses decides, and a
 * later window replaces an earlier one only with a strictly higher score. game_status_json then
 * writes the description in a fixed key order.
 */
#include "game/game_window.hpp"

#include <gtest/gtest.h>

namespace tarnwick::game {
namespace {

constexpr int32_t kGame = 4242;
// Pid 8 is not in this list, so windows it owns never qualify.
const std::vector<uint32_t> kPids{7, kGame};

// Makes a qualifying window at 10,20, owned by the game, on screen at layer 0.
ListedWindow window(double width, double height, std::string title = "Hearthstone") {
    ListedWindow w;
    w.owner_pid = kGame;
    w.owner_name = "Hearthstone";
    w.bounds = WindowBounds{10, 20, width, height};
    w.title = std::move(title);
    w.on_screen = true;
    w.layer = 0;
    return w;
}

// Takes the window by value, so each case changes only its own copy.
template <typename Change>
ListedWindow with(ListedWindow w, Change change) {
    change(w);
    return w;
}

TEST(PickGameWindow, ScoresByAreaScreenTitleAndLayer) {
    struct Case {
        const char* name;
        std::vector<ListedWindow> windows;
        std::optional<size_t> chosen;  // index into windows
    };
    auto off_screen = [](ListedWindow& w) { w.on_screen = false; };
    // Being on screen adds 10,000,000. So 2000x1000 on screen against 2000x5999 off screen differs
    // by 9,998,000 in area and stays first, 2000x6001 differs by 10,002,000 and wins, and
    // 2000x6000 ties. The game's title adds 5,000,000 and any other title 1,000,000. A 1000x1000
    // window with another title scores 2,000,000 before shared bonuses and loses to an untitled
    // 1000x4001 at 4,001,000. Layer 0 adds 500,000, a missing layer counts as 0, and -1 adds
    // nothing.
    const Case cases[] = {
        {"on screen beats a larger one off screen",
         {window(2000, 1000), with(window(2000, 5999), off_screen)},
         0},
        {"unless its area is more than 10,000,000 larger",
         {window(2000, 1000), with(window(2000, 6001), off_screen)},
         1},
        {"exactly 10,000,000 larger is a tie: the first listed wins",
         {window(2000, 1000), with(window(2000, 6000), off_screen)},
         0},
        {"same score: the first listed wins", {window(800, 600), window(600, 800)}, 0},
        {"a strictly higher score replaces", {window(800, 600), window(801, 600)}, 1},
        {"the game's title beats an untitled window by 5,000,000",
         {window(1000, 1000, ""), window(1000, 1000, "Hearthstone")},
         1},
        {"the Chinese title counts as the game's",
         {window(1000, 1000, "Hearthstone Beta"), window(1000, 1000, "炉石传说")},
         1},
        {"another title earns only 1,000,000",
         {window(1000, 1000, "Hearthstone Beta"), window(1000, 4001, "")},
         1},
        {"layer 0 earns 500,000",
         {with(window(1000, 1000), [](ListedWindow& w) { w.layer = 1; }), window(1000, 1000)},
         1},
        {"a missing layer counts as 0",
         {with(window(1000, 1000), [](ListedWindow& w) { w.layer.reset(); }),
          with(window(1000, 1000), [](ListedWindow& w) { w.layer = -1; })},
         0},
        {"299 x 1000 is never chosen", {window(299, 1000)}, std::nullopt},
        {"300 x 200 is", {window(300, 200)}, 0},
        {"299.5 x 199.5 rounds to 300 x 200", {window(299.5, 199.5)}, 0},
        {"299.4 x 200 does not", {window(299.4, 200)}, std::nullopt},
        {"an owner name holding the game's name qualifies",
         {with(window(800, 600), [](ListedWindow& w) { w.owner_name = "Hearthstone Launcher Agent"; })},
         0},
        {"the Windows build's name under Wine qualifies",
         {with(window(800, 600), [](ListedWindow& w) { w.owner_name = "Hearthstone.exe"; })},
         0},
        {"another owner name does not",
         {with(window(800, 600), [](ListedWindow& w) { w.owner_name = "hearthstone"; })},
         std::nullopt},
        {"a process not in the list does not",
         {with(window(800, 600), [](ListedWindow& w) { w.owner_pid = 8; })},
         std::nullopt},
        {"no owner", {with(window(800, 600), [](ListedWindow& w) { w.owner_pid.reset(); })}, std::nullopt},
        {"no bounds", {with(window(800, 600), [](ListedWindow& w) { w.bounds.reset(); })}, std::nullopt},
        {"nothing listed", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picked = pick_game_window(c.windows, kPids);
        ASSERT_EQ(picked.has_value(), c.chosen.has_value());
        if (!picked) continue;
        const ListedWindow& expected = c.windows[*c.chosen];
        // The pick is identified by its rounded size and reported title, because all windows share
        // position and owner.
        EXPECT_EQ(picked->width, round_half_away(expected.bounds->width));
        EXPECT_EQ(picked->height, round_half_away(expected.bounds->height));
        EXPECT_EQ(picked->title, expected.title.empty() ? "Hearthstone" : expected.title);
    }
}

TEST(PickGameWindow, DescribesTheChosenWindow) {
    struct Case {
        const char* name;
        ListedWindow window;
        GameWindowStatus status;
    };
    // An off-screen window is reported as minimised, and a missing on_screen value is not. x -0.5,
    // y 2.5, width 1280.5 and height 719.5 round to -1, 3, 1281 and 720.
    const Case cases[] = {
        {"on screen", window(1280, 720), {true, false, 10, 20, 1280, 720, "Hearthstone", false}},
        {"off screen is minimised",
         with(window(1280, 720), [](ListedWindow& w) { w.on_screen = false; }),
         {true, true, 10, 20, 1280, 720, "Hearthstone", false}},
        {"no on-screen value counts as on screen",
         with(window(1280, 720), [](ListedWindow& w) { w.on_screen.reset(); }),
         {true, false, 10, 20, 1280, 720, "Hearthstone", false}},
        {"untitled is reported as Hearthstone",
         window(1280, 720, ""),
         {true, false, 10, 20, 1280, 720, "Hearthstone", false}},
        {"halves round away from zero",
         with(window(1280.5, 719.5), [](ListedWindow& w) { w.bounds->x = -0.5, w.bounds->y = 2.5; }),
         {true, false, -1, 3, 1281, 720, "Hearthstone", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ListedWindow> list{c.window};
        EXPECT_EQ(pick_game_window(list, kPids), c.status);
    }
}

TEST(GameStatusJson, WritesTheKeysInOrder) {
    GameWindowStatus status{true, false, 100, 50, 1280, 720, "Hearthstone", false};
    EXPECT_EQ(game_status_json(status).dump(),
              R"({"is_running":true,"is_minimized":false,"x":100,"y":50,"width":1280,"height":720,)"
              R"("title":"Hearthstone","is_in_collection":false})");
    // The not-running status has zero numbers, false flags and an empty title, in the same key
    // order.
    EXPECT_EQ(game_status_json(not_running_status()).dump(),
              R"({"is_running":false,"is_minimized":false,"x":0,"y":0,"width":0,"height":0,"title":"",)"
              R"("is_in_collection":false})");
}

}  // namespace
}  // namespace tarnwick::game
