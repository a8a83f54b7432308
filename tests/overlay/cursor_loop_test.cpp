// The cursor loop's ticks on the headless backend's window records, with the
// pointer given by the test.
#include "overlay/cursor_loop.hpp"

#include <gtest/gtest.h>

#include "lib/command_test_support.hpp"

namespace tarnwick::overlay {
namespace {

// Every test starts with window "main" shown at desktop (100, 50), 800 by 600, one HUD rectangle
// at window (10, 10) of size 100 by 50, HUD scale 0, the battle overlay on and no events pending.
class CursorLoop : public ::testing::Test {
protected:
    void SetUp() override {
        reset_hud_state();
        store_hud_scale(0.0);
        BATTLE_OVERLAY_ACTIVE.store(true);
        app = testing::make_program_test_app();
        main = *shell::get_window(app, "main");
        ASSERT_TRUE(shell::show(main).ok());
        ASSERT_TRUE(shell::set_position(main, {100, 50}).ok());
        ASSERT_TRUE(shell::set_size(main, {800, 600}).ok());
        // The rectangle reads as x, y, width and height: window point (50, 30) counts as on it and
        // (400, 300) as off it.
        replace_hud_rects({{10, 10, 100, 50}});
        shell::take_emitted_events(app);
    }
    void TearDown() override { BATTLE_OVERLAY_ACTIVE.store(false); }

    // Ticks with the pointer at desktop (x, y); answers the events sent.
    std::vector<shell::EmittedEvent> tick(double x, double y, int ticks = 1, bool down = false) {
        // The reader captures x, y and down by reference, so it is valid only during this call;
        // every tick sees the same pointer.
        PointerReader reader = [&] { return std::optional<PointerState>(PointerState{x, y, down}); };
        // All ticks share the fixture's now, so time-based checks depend only on the instant
        // stored, not on how long the test runs.
        for (int i = 0; i < ticks; ++i) cursor_loop_tick(app, state, reader, now);
        return shell::take_emitted_events(app);
    }
    static size_t count(const std::vector<shell::EmittedEvent>& events, const std::string& name) {
        size_t n = 0;
        for (const auto& e : events) n += e.event == name;
        return n;
    }

    shell::AppHandle app;
    shell::WindowHandle main;
    CursorLoopState state;
    MonotonicTime now = std::chrono::steady_clock::now();
};

TEST_F(CursorLoop, HoveringARectangleSendsOneHoverUntilThePointerMovesAPixel) {
    // Desktop (150, 80) is window (50, 30), on the rectangle: eight ticks send a single hover, the
    // window takes the cursor and state records the hover.
    auto events = tick(100 + 50, 50 + 30, 8);
    EXPECT_EQ(count(events, "hud-cursor-hover"), 1u);
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kTakesCursor);
    EXPECT_TRUE(state.hovering);
    // A half-pixel move sends no new hover; (151, 80) does, with window coordinates (51, 30) as
    // its payload.
    EXPECT_EQ(count(tick(150.5, 80.5, 4), "hud-cursor-hover"), 0u);
    auto moved = tick(151, 80);
    ASSERT_EQ(count(moved, "hud-cursor-hover"), 1u);
    EXPECT_EQ(moved.back().payload, (Json{{"x", 51.0}, {"y", 30.0}}));

    // Off the rectangle but inside the window: the window lets clicks through.
    auto off = tick(100 + 400, 50 + 300);
    EXPECT_EQ(count(off, "hud-cursor-leave"), 1u);
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kIgnoresCursor);
    EXPECT_FALSE(state.hovering);
    // Ticking again at the same point off the rectangle sends no second leave.
    EXPECT_EQ(count(tick(100 + 400, 50 + 300, 4), "hud-cursor-leave"), 0u);
}

// The window's left and top edges and its far corner at (900, 650) count as inside; half a pixel
// beyond any edge is outside, reported as blocked. Four ticks give one cursor event either way.
TEST_F(CursorLoop, TheWindowsEdgesAreInsideAndBeyondThemOutside) {
    struct Case {
        double x, y;
        bool outside;
    };
    const Case cases[] = {
        {100 - 0.5, 300, true},   {100, 300, false},       {100 + 800, 50 + 600, false},
        {100 + 800.5, 300, true}, {300, 50 + 600.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // The cursor state is reset to unknown per case, so the check below shows each case set it
        // to ignoring on its own.
        LAST_IGNORE_CURSOR.store(kIgnoreUnknown);
        auto events = tick(c.x, c.y, 4);
        ASSERT_EQ(count(events, "game-hand-cursor"), 1u);
        EXPECT_EQ(events.back().payload["blocked"], c.outside);
        EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kIgnoresCursor) << "no rectangle there either way";
    }
}

TEST_F(CursorLoop, GameHandCursorGoesOutEveryFourthTickWithTheFreshHover) {
    // A hover stored 350 ms before now is sent in the payload; at 351 ms it is dropped and native
    // is null.
    store_hand_hover(now - std::chrono::milliseconds(350), NativeHandHover{"EX1_001", 3, 7, true});
    auto events = tick(100 + 500, 50 + 400, 8, /*down=*/true);
    // Eight ticks give two cursor events, one every fourth tick, with window coordinates, the
    // window's size and the button state.
    ASSERT_EQ(count(events, "game-hand-cursor"), 2u);
    EXPECT_EQ(events.front().payload.dump(),
              R"({"x":500.0,"y":400.0,"width":800.0,"height":600.0,"blocked":false,"primary_down":true,)"
              R"("native":{"card_id":"EX1_001","zone_position":3,"zone_size":7,"is_hand":true}})");
    store_hand_hover(now - std::chrono::milliseconds(351), NativeHandHover{"EX1_001", 3, 7, true});
    events = tick(100 + 20, 50 + 20, 4);
    ASSERT_EQ(count(events, "game-hand-cursor"), 1u);
    EXPECT_EQ(events.back().payload["native"], nullptr);
    // Window point (20, 20) is on the HUD rectangle, so the cursor event reports blocked.
    EXPECT_EQ(events.back().payload["blocked"], true) << "on a HUD rectangle";
}

TEST_F(CursorLoop, TheReportedScaleTurnsPixelsIntoPagePixels) {
    store_hud_scale(2.0);
    // With scale 2 the expected values match the window's origin and size being halved while the
    // pointer is not: x = 80 − 100 / 2 = 30, y = 45 − 50 / 2 = 20, width = 800 / 2 = 400; (30, 20)
    // is on the rectangle, hence one hover.
    auto events = tick(50 + 30, 25 + 20, 4);
    ASSERT_EQ(count(events, "game-hand-cursor"), 1u);
    EXPECT_EQ(events.back().payload["x"], 30.0);
    EXPECT_EQ(events.back().payload["width"], 400.0);
    EXPECT_EQ(count(events, "hud-cursor-hover"), 1u);
}

TEST_F(CursorLoop, ADragWithTheButtonHeldKeepsTheMouseAndSendsNothing) {
    OVERLAY_DRAG_ACTIVE.store(true);
    LAST_IGNORE_CURSOR.store(kIgnoresCursor);
    // While a drag is active and the button is held, ticks send nothing, do not advance state.tick
    // and make the window take the cursor.
    auto events = tick(100 + 500, 50 + 400, 8, /*down=*/true);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(state.tick, 0u);
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kTakesCursor);
    EXPECT_TRUE(OVERLAY_DRAG_ACTIVE.load());
    // The first tick with the button released ends the drag and lets clicks through again.
    tick(100 + 500, 50 + 400);
    EXPECT_FALSE(OVERLAY_DRAG_ACTIVE.load());
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kIgnoresCursor);
}

TEST_F(CursorLoop, NothingHappensForASmallHiddenOrInactiveWindow) {
    ASSERT_TRUE(shell::set_size(main, {100, 600}).ok());
    // A window only 100 wide gets no events and the cursor state stays unknown, even with the
    // pointer over the rectangle.
    EXPECT_TRUE(tick(120, 60, 8).empty());
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kIgnoreUnknown);

    ASSERT_TRUE(shell::set_size(main, {800, 600}).ok());
    tick(150, 80);
    ASSERT_TRUE(state.hovering);
    ASSERT_TRUE(shell::hide(main).ok());
    // Hiding the window while hovering sends one leave and nothing else over four ticks.
    auto hidden = tick(150, 80, 4);
    EXPECT_EQ(count(hidden, "hud-cursor-leave"), 1u);
    EXPECT_EQ(hidden.size(), 1u);

    ASSERT_TRUE(shell::show(main).ok());
    tick(150, 80);
    ASSERT_TRUE(state.hovering);
    BATTLE_OVERLAY_ACTIVE.store(false);
    // With the battle overlay off, the hover ends silently and state is cleared.
    EXPECT_TRUE(tick(150, 80, 4).empty()) << "switched off: the arrow comes back without an event";
    EXPECT_FALSE(state.hovering);
}

}  // namespace
}  // namespace tarnwick::overlay
