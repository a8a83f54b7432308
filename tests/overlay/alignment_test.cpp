// The placing rules on the headless backend's window records (its one
// monitor is 1920 x 1080 at scale 1), with the game window given.
#include "overlay/alignment.hpp"

#include <gtest/gtest.h>

#include "game/scene.hpp"
#include "lib/command_test_support.hpp"
#include "overlay/hud_state.hpp"
#include "overlay/window_modes.hpp"
#include "tracker/decks/selected_deck.hpp"

namespace tarnwick::overlay {
namespace {

// As the tests below bear out, 100, 50, 1280 and 720 are the game window's x, y, width and height,
// and the false after the title is its is_minimized.
const game::GameWindowStatus kGame{true, false, 100, 50, 1280, 720, "Hearthstone", false};

// HUD state and BATTLE_OVERLAY_ACTIVE are process-wide, so each test resets them and restores the
// flag, and gets a fresh app with window "main".
class Alignment : public ::testing::Test {
protected:
    void SetUp() override {
        reset_hud_state();
        BATTLE_OVERLAY_ACTIVE.store(false);
        app = testing::make_program_test_app();
        main = *shell::get_window(app, "main");
    }
    void TearDown() override { BATTLE_OVERLAY_ACTIVE.store(false); }

    // Runs the conversions the commands posted.
    void settle() { shell::run_pending_main_tasks(app); }
    shell::LogicalSize size() { return *shell::inner_size(main); }
    shell::LogicalPosition position() { return *shell::outer_position(main); }

    shell::AppHandle app;
    shell::WindowHandle main;
};

TEST_F(Alignment, ExpandedAndCollapsedOverTheGame) {
    // The flag is set first so the test can show that expanding switches the battle overlay off.
    BATTLE_OVERLAY_ACTIVE.store(true);
    auto expanded = align_overlay_to_game(app, true, kGame);
    ASSERT_TRUE(expanded.ok());
    EXPECT_EQ(*expanded, kGame);
    settle();
    EXPECT_FALSE(BATTLE_OVERLAY_ACTIVE.load());
    // Expanded, the window is 920 wide and as tall as the game, centred over it: x = 100 + (1280 −
    // 920) / 2 = 280 and y = 50, the game's top.
    EXPECT_EQ(size().width, 920);
    EXPECT_EQ(size().height, 720);
    EXPECT_EQ(position().x, 280);
    EXPECT_EQ(position().y, 50);
    EXPECT_FALSE(in_overlay_mode(main));
    EXPECT_TRUE(*shell::is_visible(main));

    ASSERT_TRUE(align_overlay_to_game(app, false, kGame).ok());
    settle();
    // Collapsed, the 68-wide gem sits 1194 right of and 517 below the game's top-left corner, in
    // overlay mode and taking the cursor.
    EXPECT_EQ(size().width, 68);
    EXPECT_EQ(position().x, 1294);
    EXPECT_EQ(position().y, 567);
    EXPECT_TRUE(in_overlay_mode(main));
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kTakesCursor);

    auto minimised = kGame;
    minimised.is_minimized = true;
    // Collapsing over a minimised game changes nothing, but expanding still leaves overlay mode
    // and lets the shell centre the window on the 1920-wide monitor: (1920 − 920) / 2 = 500.
    ASSERT_TRUE(align_overlay_to_game(app, false, minimised).ok());
    settle();
    EXPECT_EQ(size().width, 68) << "collapsed over a minimised game: nothing changes";
    EXPECT_TRUE(in_overlay_mode(main));
    ASSERT_TRUE(align_overlay_to_game(app, true, minimised).ok());
    settle();
    EXPECT_EQ(size().width, 920);
    EXPECT_EQ(position().x, (1920 - 920) / 2) << "centred by the shell";
    EXPECT_FALSE(in_overlay_mode(main));
}

TEST_F(Alignment, WithoutAGameTheGemGoesToTheScreensCorner) {
    // With no game the call reports the not-running error, yet still moves the gem to the screen's
    // corner: 1828 + 68 = 1896, 24 from the right edge, and 916 + 68 = 984, 96 from the bottom.
    auto collapsed = align_overlay_to_game(app, false, std::nullopt);
    ASSERT_FALSE(collapsed.ok());
    EXPECT_EQ(collapsed.error(), "炉石传说未运行");
    settle();
    EXPECT_EQ(size().width, 68);
    EXPECT_EQ(position().x, 1828);
    EXPECT_EQ(position().y, 916);
    EXPECT_TRUE(in_overlay_mode(main));

    // The window is put at the dashboard's 960 by 760 first, so the expanded call after it leaves
    // overlay mode without moving the window.
    ASSERT_TRUE(shell::set_size(main, {960, 760}).ok());
    ASSERT_TRUE(shell::set_position(main, {5, 6}).ok());
    EXPECT_EQ(align_overlay_to_game(app, true, std::nullopt).error(), "炉石传说未运行");
    settle();
    EXPECT_EQ(position().x, 5) << "already the dashboard's size: neither resized nor centred";
    EXPECT_FALSE(in_overlay_mode(main));
}

TEST_F(Alignment, TheBattleHudCoversTheGame) {
    // With no game, covering fails with the same not-running text and does not clear the battle
    // flag.
    EXPECT_EQ(cover_game_window(app, std::nullopt).error(), "炉石传说未运行");
    EXPECT_TRUE(BATTLE_OVERLAY_ACTIVE.load()) << "the flag stays on";

    auto covered = cover_game_window(app, kGame);
    ASSERT_TRUE(covered.ok());
    settle();
    // Covering gives the window the game's exact rectangle, in overlay mode and shown.
    EXPECT_EQ(size().width, 1280);
    EXPECT_EQ(size().height, 720);
    EXPECT_EQ(position().x, 100);
    EXPECT_TRUE(in_overlay_mode(main));
    EXPECT_TRUE(*shell::is_visible(main));

    // Within two points: left where it is.
    ASSERT_TRUE(shell::set_position(main, {102, 48}).ok());
    // No settle() is needed here: these moves are visible right after the call. An offset of 2 in
    // each axis is kept, while an x offset of 3 snaps the window back to 100.
    ASSERT_TRUE(cover_game_window(app, kGame).ok());
    EXPECT_EQ(position().x, 102);
    ASSERT_TRUE(shell::set_position(main, {103, 50}).ok());
    ASSERT_TRUE(cover_game_window(app, kGame).ok());
    EXPECT_EQ(position().x, 100);

    auto minimised = kGame;
    minimised.is_minimized = true;
    // Over a minimised game, covering succeeds, returns the minimised status and hides the window.
    auto hidden = cover_game_window(app, minimised);
    ASSERT_TRUE(hidden.ok());
    EXPECT_TRUE(hidden->is_minimized);
    EXPECT_FALSE(*shell::is_visible(main));
}

TEST_F(Alignment, DockedStripAndDeckSelection) {
    // Only the exact text "left" docks to the game's left edge; "Left" puts the 250-wide strip at
    // the right one: 100 + 1280 − 250 = 1130.
    ASSERT_TRUE(align_overlay_battle_docked(app, "Left", kGame).ok());
    EXPECT_EQ(position().x, 100 + 1280 - 250) << "the test is exact";
    EXPECT_EQ(size().width, 250);
    EXPECT_EQ(size().height, 720);
    ASSERT_TRUE(align_overlay_battle_docked(app, "left", kGame).ok());
    EXPECT_EQ(position().x, 100);
    EXPECT_EQ(align_overlay_battle_docked(app, "left", std::nullopt).error(), "炉石传说未运行");

    tracker::reset_selected_deck_slot_for_test();
    tracker::update_selected_deck(app, 7, true, "STANDARD", std::nullopt);
    // A deck state read 4 s after it was recorded counts as no selection, so with no game the call
    // still succeeds, answers the not-running status and hides the window.
    auto stale_selection =
        tracker::fresh_selected_deck_state_at(std::chrono::steady_clock::now() + std::chrono::seconds(4));
    ASSERT_TRUE(shell::show(main).ok());
    auto stale = align_overlay_deck_selection(app, std::nullopt, stale_selection);
    ASSERT_TRUE(stale.ok()) << "never an error on this path";
    EXPECT_EQ(*stale, game::not_running_status());
    EXPECT_FALSE(*shell::is_visible(main)) << "a deck state 4 s old counts as none";

    auto picking = tracker::fresh_selected_deck_state();
    ASSERT_TRUE(picking.in_deck_selection && picking.game_focused);
    // A fresh selection needs the game: without it the call fails, with it the window covers the
    // game and is shown.
    EXPECT_EQ(align_overlay_deck_selection(app, std::nullopt, picking).error(), "炉石传说未运行");
    ASSERT_TRUE(align_overlay_deck_selection(app, kGame, picking).ok());
    settle();
    EXPECT_EQ(size().width, 1280);
    EXPECT_TRUE(*shell::is_visible(main));

    tracker::update_selected_deck(app, 7, false, "STANDARD", std::nullopt);
    // Once the game loses the focus, the call returns the game's status unchanged but hides the
    // window.
    EXPECT_EQ(*align_overlay_deck_selection(app, kGame, tracker::fresh_selected_deck_state()), kGame);
    EXPECT_FALSE(*shell::is_visible(main)) << "the game lost the focus";
}

TEST_F(Alignment, QuickLocateWorksOnlyInTheCollection) {
    // Locating is allowed in the collection scene alone; the other and play scenes both get the
    // same refusal text.
    EXPECT_TRUE(quick_locate(game::kSceneCollection).ok());
    for (uint32_t scene : {game::kSceneOther, game::kScenePlay}) {
        auto refused = quick_locate(scene);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(),
                  "⚠️ "
                  "场景检测未通过：请先在炉石传说中进入【我的收藏】界面后再进行定位！");
    }
}

}  // namespace
}  // namespace tarnwick::overlay
