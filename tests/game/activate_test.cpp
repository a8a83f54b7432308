// Bringing the game forward on a desktop with a window manager: the request
// goes to the window manager, which raises and focuses the game's window.
#include <gtest/gtest.h>
#include <unistd.h>

#include "game/game_window.hpp"
#include "game/stand_in_game.hpp"
#include "support/x_session.hpp"

namespace tarnwick::game {
namespace {

using testing::GameProcessLock;
using testing::StandInGame;
using testing::StandInWindow;
using testing::XSession;

TEST(ActivateGameWindow, TheWindowManagerFocusesTheGameWindow) {
    GameProcessLock lock;
    XSession session;
    EXPECT_FALSE(activate_current_game_window().ok()) << "no game runs";

    StandInGame game;
    StandInWindow game_window(game.pid());
    // A window of another program opened later takes the focus.
    StandInWindow other(::getpid(), testing::WindowSpec{.title = "Editor", .x = 200, .y = 100});
    ASSERT_TRUE(testing::wait_until([&] { return testing::active_window() == other.window(); }));

    auto activated = activate_current_game_window();
    ASSERT_TRUE(activated.ok()) << activated.error();
    EXPECT_TRUE(testing::wait_until([&] { return testing::active_window() == game_window.window(); }));
}

TEST(ActivateGameWindow, AGameWithoutAWindowCannotBeActivated) {
    GameProcessLock lock;
    XSession session;
    StandInGame game;
    auto activated = activate_current_game_window();
    ASSERT_FALSE(activated.ok());
    EXPECT_EQ(activated.error(), "no game window");
}

}  // namespace
}  // namespace tarnwick::game
