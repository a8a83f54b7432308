// The game window on a real X server: a stand-in game process and a stand-in
// game window owned by it, with and without a window manager.
#include "game/x11_windows.hpp"

#include <gtest/gtest.h>

#include "game/game_window.hpp"
#include "game/stand_in_game.hpp"
#include "game/window_lookup.hpp"
#include "support/x_session.hpp"

namespace tarnwick::game {
namespace {

using testing::GameProcessLock;
using testing::StandInGame;
using testing::StandInWindow;
using testing::XSession;
using testing::XSessionOptions;

// Expected status for a StandInWindow with its default place, size and title.
constexpr const char* kShown =
    R"({"is_running":true,"is_minimized":false,"x":100,"y":50,"width":1280,"height":720,"title":"Hearthstone",)"
    R"("is_in_collection":false})";
// With no game, every field is zero, false or empty.
constexpr const char* kNotRunning =
    R"({"is_running":false,"is_minimized":false,"x":0,"y":0,"width":0,"height":0,"title":"","is_in_collection":false})";

// The whole status is compared as one JSON string, so any field that differs fails the match.
std::string status_text() { return game_status_json(get_hearthstone_status()).dump(); }

bool status_is(const std::string& expected) { return status_text() == expected; }

TEST(GameWindowOnX, FoundWhereTheWindowManagerShowsItThenMinimisedThenGone) {
    GameProcessLock lock;
    XSession session;
    EXPECT_EQ(status_text(), kNotRunning) << "no game";

    StandInGame game;
    // A window of another process and a small one of the game do not count.
    StandInWindow other(::getpid(), {.title = "Hearthstone", .x = 0, .y = 0, .width = 1600, .height = 900});
    // A window of the game only 299 pixels wide is passed over too.
    StandInWindow small(game.pid(), {.title = "Hearthstone", .x = 0, .y = 0, .width = 299, .height = 900});
    StandInWindow shown(game.pid());
    EXPECT_TRUE(testing::wait_until([] { return status_is(kShown); })) << status_text();

    // xdotool minimises the window, and its exit status must be 0.
    ASSERT_EQ(std::system(("xdotool windowminimize " + std::to_string(shown.window())).c_str()), 0);
    EXPECT_TRUE(testing::wait_until([] { return get_hearthstone_status().is_minimized; })) << status_text();
    // While minimised, the status still reports the window's width.
    EXPECT_EQ(get_hearthstone_status().width, 1280);

    game.end();
    // Checked once, with no wait: as soon as the game process ends, its window is no longer
    // counted, even though the window's own process still runs.
    EXPECT_EQ(status_text(), kNotRunning) << "the window outlived its game";
}

TEST(GameWindowOnX, FoundAmongTheRootsChildrenWithoutAWindowManager) {
    GameProcessLock lock;
    XSession session(XSessionOptions{.window_manager = false, .compositor = false});
    StandInGame game("炉石传说");
    // The window's own title is empty, yet the expected status still carries the title in kShown.
    StandInWindow untitled(game.pid(), {.title = "", .x = 100, .y = 50, .width = 1280, .height = 720});
    EXPECT_TRUE(testing::wait_until([] { return status_is(kShown); })) << status_text();
}

TEST(GameWindowOnX, NoDisplayMeansNoWindowList) {
    // No X server answers on this display, so the lookup gives nullopt rather than an empty list.
    testing::ScopedEnv no_display("DISPLAY", ":999999");
    EXPECT_EQ(list_windows_of(std::vector<uint32_t>{1}), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::game
