/*
 * Tests the process-wide HUD state. It covers hit testing of interactive rectangles and the
 * update_hud_interactive_rects command, with its scale range and argument errors. It also covers
 * the freshness window of a stored hand hover and the commands that set the battle-overlay, drag
 * and click-through flags and LAST_IGNORE_CURSOR. The fixture resets this state before each test,
 * because it is global and would otherwise carry over between tests.
 */
#include "overlay/hud_state.hpp"

#include <gtest/gtest.h>

#include "lib/command_test_support.hpp"
#include "overlay/window_modes.hpp"

namespace tarnwick::overlay {
namespace {

using testing::call;

class HudState : public ::testing::Test {
protected:
    void SetUp() override {
        reset_hud_state();
        store_hud_scale(0.0);
        BATTLE_OVERLAY_ACTIVE.store(false);
    }
};

// The first rectangle spans x 10..110 and y 10..60. Widened by 2 it becomes 8..112 by 8..62, edges
// included, so 7.9 and 112.1 miss. The second, 500..510, becomes 498..512, so 513 misses.
TEST_F(HudState, HitTestWidensEveryRectangleByTwoPixels) {
    replace_hud_rects({{10, 10, 100, 50}, {500, 500, 10, 10}});
    struct Case {
        double x, y;
        bool hit;
    };
    const Case cases[] = {
        {8, 8, true},   {112, 62, true},  {7.9, 30, false},  {112.1, 30, false}, {50, 62.1, false},
        {60, 30, true}, {498, 498, true}, {513, 500, false}, {-1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(hit_test_hud_rects(c.x, c.y), c.hit);
    }
    // An empty list leaves nothing to hit.
    replace_hud_rects({});
    EXPECT_FALSE(hit_test_hud_rects(60, 30));
}

TEST_F(HudState, RectanglesAndScaleThroughTheCommand) {
    auto app = testing::make_program_test_app();
    auto rects = Json::array({Json{{"x", 10}, {"y", 10}, {"width", 100}, {"height", 50}}});
    EXPECT_TRUE(call(app, "update_hud_interactive_rects", Json{{"rects", rects}, {"scale", 1.5}}).ok);
    EXPECT_EQ(hud_scale(), 1.5);
    ASSERT_EQ(hud_rects().size(), 1u);

    // Out of range: the scale stays, the rectangles are replaced all the same.
    auto two =
        Json::array({Json::array({0, 0, 5, 5}), Json{{"height", 1}, {"width", 1}, {"y", 0}, {"x", 0}}});
    EXPECT_TRUE(call(app, "update_hud_interactive_rects", Json{{"rects", two}, {"scale", 6}}).ok);
    EXPECT_EQ(hud_scale(), 1.5);
    EXPECT_EQ(hud_rects().size(), 2u);
    // 0.5 is in range and replaces the scale.
    EXPECT_TRUE(call(app, "update_hud_interactive_rects", Json{{"rects", rects}, {"scale", 0.5}}).ok);
    EXPECT_EQ(hud_scale(), 0.5);
    EXPECT_TRUE(
        call(app, "update_hud_interactive_rects", Json{{"rects", Json::array()}, {"scale", nullptr}}).ok);
    EXPECT_EQ(hud_scale(), 0.5);
    EXPECT_TRUE(hud_rects().empty());

    // Known rectangles, so the loop can check that each refused call left them untouched.
    replace_hud_rects({{1, 2, 3, 4}});
    struct Bad {
        Json args;
        std::string error;
    };
    // The exact messages name the argument, the command and the type or length expected.
    const Bad bad[] = {
        {Json{{"rects", rects}, {"scale", "2"}},
         "invalid args `scale` for command `update_hud_interactive_rects`: invalid type: string \"2\", "
         "expected f64"},
        {Json{{"rects", Json::array({Json{{"x", 1}, {"y", 1}, {"width", 1}}})}},
         "invalid args `rects` for command `update_hud_interactive_rects`: missing field `height`"},
        {Json{{"rects", Json::array({Json::array({1, 2, 3})})}},
         "invalid args `rects` for command `update_hud_interactive_rects`: invalid length 3, expected struct "
         "HudPanelRect with 4 elements"},
        {Json{{"rects", Json::array({"x"})}},
         "invalid args `rects` for command `update_hud_interactive_rects`: invalid type: string \"x\", "
         "expected "
         "struct HudPanelRect"},
        {Json{{"rects", Json::array({Json{{"x", "1"}, {"y", 1}, {"width", 1}, {"height", 1}}})}},
         "invalid args `rects` for command `update_hud_interactive_rects`: invalid type: string \"1\", "
         "expected f64"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args.dump());
        auto answer = call(app, "update_hud_interactive_rects", b.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, b.error);
        ASSERT_EQ(hud_rects().size(), 1u) << "a refused call keeps the rectangles";
        EXPECT_EQ(hud_rects()[0].x, 1);
    }
}

// A hover stored 350 ms ago is still fresh; at 351 ms it is stale. A time stamp in the future
// counts as fresh, and storing nullopt clears the hover.
TEST_F(HudState, AHoverIsFreshFor350Milliseconds) {
    auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(fresh_hand_hover(now), std::nullopt);
    NativeHandHover hover{"CS2_029", 2, 5, true};
    store_hand_hover(now - std::chrono::milliseconds(350), hover);
    EXPECT_EQ(fresh_hand_hover(now), hover);
    EXPECT_EQ(fresh_hand_hover(now + std::chrono::milliseconds(1)), std::nullopt);
    store_hand_hover(now + std::chrono::seconds(5), hover);
    EXPECT_EQ(fresh_hand_hover(now), hover) << "a time after now counts as fresh";
    store_hand_hover(now, std::nullopt);
    EXPECT_EQ(fresh_hand_hover(now), std::nullopt);
}

TEST_F(HudState, CommandsSwitchTheFlagsAndTheClickThroughValue) {
    auto app = testing::make_program_test_app();
    // Turning the overlay on makes the window ignore the cursor.
    EXPECT_TRUE(call(app, "set_battle_overlay_active", Json{{"active", true}}).ok);
    EXPECT_TRUE(BATTLE_OVERLAY_ACTIVE.load());
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kIgnoresCursor);
    replace_hud_rects({{1, 2, 3, 4}});
    OVERLAY_DRAG_ACTIVE.store(true);
    // Turning it off takes the cursor back, clears the rectangles and ends any drag.
    EXPECT_TRUE(call(app, "set_battle_overlay_active", Json{{"active", false}}).ok);
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kTakesCursor);
    EXPECT_TRUE(hud_rects().empty());
    EXPECT_FALSE(OVERLAY_DRAG_ACTIVE.load());

    EXPECT_TRUE(call(app, "set_overlay_click_through", Json{{"clickThrough", true}}).ok);
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kIgnoresCursor);
    // A drag takes the cursor even right after click-through was turned on.
    EXPECT_TRUE(call(app, "set_overlay_drag_active", Json{{"active", true}}).ok);
    EXPECT_TRUE(OVERLAY_DRAG_ACTIVE.load());
    EXPECT_EQ(LAST_IGNORE_CURSOR.load(), kTakesCursor);
    EXPECT_TRUE(call(app, "set_native_cursor", Json{{"cursorType", "pointer"}}).ok);
    // An integer is refused where a boolean is expected; the message is returned as the call's
    // value.
    EXPECT_EQ(
        call(app, "set_overlay_click_through", Json{{"clickThrough", 1}}).value,
        "invalid args `clickThrough` for command `set_overlay_click_through`: invalid type: integer `1`, "
        "expected a boolean");
}

}  // namespace
}  // namespace tarnwick::overlay
