// The preview's layout and token rule, and its commands on the headless
// backend's window records (one monitor, 1920 x 1080 at scale 1, unless a
// test gives others). Window "main" stands at (0, 0), 960 points wide, and
// its page reports a viewport of 960 CSS pixels, so page pixels are points.
#include "desktop_preview/preview_state.hpp"

#include <gtest/gtest.h>

#include "lib/command_test_support.hpp"

namespace tarnwick::desktop_preview {
namespace {

using testing::call;

// Each case gives the pointer in display points, the display rectangle and the number of pool
// cards, then the whole expected PreviewLayout in field order: x, y, width, height, card_width,
// card_height, pool_width, max_height. In every case x is the pointer's x plus 1. y is the
// pointer's y minus 8 (300 gives 292) unless a display edge moves it. When a pool is laid out,
// width is card + 12 + pool width.
TEST(LayoutPreview, SizesTheCardAndPicksThePoolWidthThatFits) {
    // Most cases use this display; it is tall enough for the full 240 x 336 card (336 = 240 x
    // 1.4).
    const Rect display{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        // Pointer position in the same point space as `display`.
        double px, py;
        // The display the pointer is on; it need not start at the origin, as the case at x 1920
        // shows.
        Rect display;
        // Pool card count; 0 lays out no pool list, so pool_width is 0 and max_height equals the
        // card height.
        size_t pool;
        // Worked cases. At pointer 1167 the preview starts at 1168 and has 752 points left. Three
        // cards at 650 would need 240 + 12 + 650 = 902, so the 440 width is taken, giving 692; at
        // pointer 100 the 650 width fits, giving 902. With one card at pointer 1607 only 312
        // remain, so the card stands alone at 240.
        PreviewLayout expected;
    };
    // Base card width on a tall display: min(floor(520 / 1.4), 240) = 240.
    const Case cases[] = {
        {"three pool cards, room for base + 500: two columns",
         1920 - 13 - 740,
         300,
         display,
         3,
         {1168, 292, 692, 520, 240, 336, 440, 520}},
        {"three pool cards, room for everything",
         100,
         300,
         display,
         3,
         {101, 292, 902, 520, 240, 336, 650, 520}},
        {"one pool card without room: no pool, the card alone",
         1920 - 13 - 300,
         300,
         display,
         1,
         {1608, 292, 240, 336, 240, 336, 0, 336}},
        {"no pool", 100, 300, display, 0, {101, 292, 240, 336, 240, 336, 0, 336}},
        {"a display 300 high",
         100,
         100,
         Rect{0, 0, 1920, 300},
         0,
         {101, 0.4, 214, 299.6, 214, 299.6, 0, 299.6}},
        {"pointer near the display's top", 100, 5, display, 0, {101, 0, 240, 336, 240, 336, 0, 336}},
        {"pointer near the bottom: kept on the display",
         100,
         1070,
         display,
         2,
         {101, 1080 - 336, 692, 336, 240, 336, 440, 336}},
        {"a display beside the first",
         2000,
         300,
         Rect{1920, 0, 1280, 1024},
         0,
         {2001, 292, 240, 336, 240, 336, 0, 336}},
        {"pointer at the right edge: no room", 1915, 300, display, 0, {1916, 292, 0, 0, 0, 0, 0, 0}},
    };
    // Each case runs under its own trace name, so a failing field reports which layout case broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewLayout got = layout_preview(c.px, c.py, c.display, c.pool);
        EXPECT_DOUBLE_EQ(got.x, c.expected.x);
        // Values that come from the 1.4 ratio or from an edge offset, such as 299.6 and 0.4, are
        // not exact in binary, so they get a tolerance. Widths are whole numbers and are compared
        // exactly.
        EXPECT_NEAR(got.y, c.expected.y, 1e-9);
        EXPECT_DOUBLE_EQ(got.width, c.expected.width);
        EXPECT_NEAR(got.height, c.expected.height, 1e-9);
        // On the 300-high display the card shrinks to 214 wide and 214 x 1.4 = 299.6 high, placed
        // at y 0.4 so that it ends at 300. Near the bottom (pointer 1070) y is pulled up to 1080 -
        // 336 = 744. At the right edge (pointer 1915) nothing fits and every size is 0.
        EXPECT_DOUBLE_EQ(got.card_width, c.expected.card_width);
        EXPECT_NEAR(got.card_height, c.expected.card_height, 1e-9);
        EXPECT_DOUBLE_EQ(got.pool_width, c.expected.pool_width);
        EXPECT_NEAR(got.max_height, c.expected.max_height, 1e-9);
    }
}

// Covers the token rule on its own, with no window involved.
TEST(TokenRule, LateRequestsLose) {
    // A fresh state accepts token 1 but refuses 0.
    DesktopPreviewState state;
    EXPECT_TRUE(show_accepted(state, 1));
    EXPECT_FALSE(show_accepted(state, 0)) << "token 0 with nothing shown";
    // Fields are set directly to stand for a preview already shown under token 5.
    state.token = 5;
    state.shown = ShownPreview{};
    // A token equal to the current one is accepted while something is shown, so the same hover can
    // refresh its own preview. A lower token is a late request and is refused.
    EXPECT_TRUE(show_accepted(state, 5)) << "the same hover again replaces";
    EXPECT_FALSE(show_accepted(state, 4));

    // A hide with an older token (4 under 5) returns nothing and leaves the preview in place.
    EXPECT_FALSE(take_for_hide(state, 4).has_value()) << "an older hide is ignored";
    EXPECT_TRUE(state.shown.has_value());
    // A newer hide token (6) takes the shown preview out and becomes the current token. Because of
    // that, a show of 6 still on its way is refused afterwards, and only a later token (7) opens
    // one again.
    EXPECT_TRUE(take_for_hide(state, 6).has_value());
    EXPECT_EQ(state.token, 6u);
    EXPECT_FALSE(show_accepted(state, 6)) << "a hidden preview needs a new token";
    EXPECT_TRUE(show_accepted(state, 7));

    state.shown = ShownPreview{};
    // A hide without a token takes whatever is shown and does not move the token.
    EXPECT_TRUE(take_for_hide(state, std::nullopt).has_value());
    EXPECT_EQ(state.token, 6u) << "a hide without a token leaves it";
}

// Card record in the shape the page sends. Its dump is spliced into the expected text of the
// changed event, so that text always matches whatever this returns.
Json target_json() {
    return Json{{"card_id", "CS2_029"},       {"card_name", "火球术"},
                {"card_name_en", "Fireball"}, {"rarity", "Common"},
                {"disenchant_normal", 1},     {"disenchant_golden", 0},
                {"estimated_dust", 5},        {"reason", "duplicate"},
                {"is_gift_card", false},      {"is_in_current_standard", true}};
}

// Pool record with `cards` entries named C0, C1, and so on. Layout uses the count: three cards at
// a cursor of 300 get the 650-wide list.
Json pool_json(size_t cards) {
    Json list = Json::array();
    for (size_t i = 0; i < cards; ++i)
        list.push_back(Json{{"card_id", "C" + std::to_string(i)},
                            {"name", "n"},
                            {"cost", 1},
                            {"rarity", "Common"},
                            {"card_class", "MAGE"}});
    return Json{{"card_id", "CS2_029"},   {"title", "t"},
                {"title_en", "t"},        {"pool_type", "discover"},
                {"description", nullptr}, {"description_en", nullptr},
                {"cards", list},          {"context_dependent", false}};
}

// Runs on the headless app. "main" is placed at (0, 0) and sized 960 wide, which together with the
// 960 viewport in show_args makes page pixels equal points.
class PreviewCommands : public ::testing::Test {
protected:
    void SetUp() override {
        app = testing::make_program_test_app();
        main = *shell::get_window(app, "main");
        ASSERT_TRUE(shell::set_position(main, {0, 0}).ok());
        ASSERT_TRUE(shell::set_size(main, {960, 760}).ok());
    }
    // Creates the hidden preview window by label instead of calling the prepare command. Show
    // refuses to work until this window exists.
    void prepare_window() {
        shell::WindowConfig config;
        config.label = kPreviewWindow;
        config.visible = false;
        ASSERT_TRUE(shell::create_window(app, config).ok());
    }
    // Defaults are no pool and a cursor at x 300, which puts the preview at x 301 with room for
    // any pool width.
    Json show_args(uint64_t token, Json pool = nullptr, double cursor_x = 300) {
        Json content{{"target", target_json()},
                     {"locale", "zh-CN"},
                     {"pool", std::move(pool)},
                     {"format", "STANDARD"}};
        Json args{{"token", token},
                  {"content", content},
                  {"source", Json{{"x", 20}, {"y", 290}, {"width", 600}, {"height", 40}}},
                  {"cursorX", cursor_x},
                  {"cursorY", 300},
                  {"viewportWidth", 960}};
        // As the page sends it: text, read by the shell.
        return Json::parse(args.dump());
    }
    // Window moves, visibility changes and emitted events wait as main-thread tasks. Running them
    // first, then taking the events, means each call returns only what happened since the previous
    // one.
    std::vector<shell::EmittedEvent> settle() {
        shell::run_pending_main_tasks(app);
        return shell::take_emitted_events(app);
    }
    // Dereferences without a check, so it may only be called after prepare_window.
    shell::WindowHandle preview() { return *shell::get_window(app, kPreviewWindow); }
    // The get command returns the payload of the current preview, or null once nothing is shown.
    Json shown() { return call(app, "get_desktop_card_preview").value; }

    shell::AppHandle app;
    shell::WindowHandle main;
};

TEST_F(PreviewCommands, AShowMovesAndFillsTheWindowWhichAppearsOnceThePageReportsItsParts) {
    // Before the window exists the show is refused with a message, and nothing is stored.
    EXPECT_EQ(call(app, "show_desktop_card_preview", show_args(1)).value, "Preview not prepared");
    EXPECT_EQ(shown(), nullptr);
    prepare_window();

    auto answer = call(app, "show_desktop_card_preview", show_args(1));
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    auto events = settle();
    // A show emits exactly one event, to the page as desktop-preview-changed.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "desktop-preview-changed");
    const Json& payload = events[0].payload;
    // With no pool the layout is the bare 240 x 336 card. Doubles dump with ".0", and the absent
    // cost leaves no key at all.
    EXPECT_EQ(payload.dump(),
              R"({"token":1,"content":{"target":)" + target_json().dump() +
                  R"(,"locale":"zh-CN","pool":null,"format":"STANDARD"},)"
                  R"("layout":{"width":240.0,"height":336.0,"poolWidth":0.0,"maxHeight":336.0}})")
        << "no cost: no key; no pool: null";
    EXPECT_EQ(shown(), payload);
    // 301 = cursor 300 + 1. Page pixels map to points one to one here.
    EXPECT_EQ(shell::outer_position(preview())->x, 301);
    EXPECT_EQ(shell::inner_size(preview())->width, 240);
    EXPECT_FALSE(*shell::is_visible(preview())) << "shown only once the page reports its parts";

    auto regions = Json::array({Json{{"x", 0}, {"y", 0}, {"width", 240}, {"height", 336}}});
    // A regions report for token 2 does not match the shown token 1, so the window stays hidden.
    EXPECT_TRUE(call(app, "update_desktop_preview_regions", Json{{"token", 2}, {"regions", regions}}).ok);
    settle();
    EXPECT_FALSE(*shell::is_visible(preview())) << "another token's report";
    EXPECT_TRUE(call(app, "update_desktop_preview_regions", Json{{"token", 1}, {"regions", regions}}).ok);
    settle();
    EXPECT_TRUE(*shell::is_visible(preview()));

    // The same token again, now with its pool: replaces, moves and resizes.
    ASSERT_TRUE(call(app, "show_desktop_card_preview", show_args(1, pool_json(3))).ok);
    // Re-showing the same token replaces the payload and emits one more changed event.
    events = settle();
    ASSERT_EQ(events.size(), 1u);
    // At a cursor of 300 the 1920-wide display has room for the widest pool list, 650.
    EXPECT_EQ(events[0].payload["layout"]["poolWidth"], 650.0);
    EXPECT_EQ(events[0].payload["content"]["pool"]["cards"].size(), 3u);
    // 902 = pool 650 + gap 12 + card 240.
    EXPECT_EQ(shell::inner_size(preview())->width, 650 + 12 + 240);

    // A hide with token 2, newer than the shown 1, closes the preview and makes 2 the current
    // token.
    EXPECT_TRUE(call(app, "hide_desktop_card_preview", Json{{"token", 2}}).ok);
    events = settle();
    EXPECT_EQ(shown(), nullptr);
    EXPECT_FALSE(*shell::is_visible(preview()));
    // Close goes out twice, first to "main" and then to the preview page, each carrying the closed
    // token 1.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "main");
    EXPECT_EQ(events[1].target, "desktop-card-preview");
    for (const auto& event : events) {
        EXPECT_EQ(event.event, "desktop-preview-closed");
        EXPECT_EQ(event.payload, 1) << "the token of the preview that closed";
    }
}

TEST_F(PreviewCommands, LateShowsAreIgnored) {
    prepare_window();
    // A hide of the next hover arrives before a late show of this one.
    EXPECT_TRUE(call(app, "hide_desktop_card_preview", Json{{"token", 4}}).ok);
    // Both shows answer ok with null but change nothing. Token 3 is older than the hide's 4, and 4
    // is the token that was already hidden.
    EXPECT_EQ(call(app, "show_desktop_card_preview", show_args(3)).value, nullptr);
    EXPECT_EQ(call(app, "show_desktop_card_preview", show_args(4)).value, nullptr);
    EXPECT_EQ(shown(), nullptr);
    // Ignored shows emit no events.
    EXPECT_TRUE(settle().empty());

    ASSERT_TRUE(call(app, "show_desktop_card_preview", show_args(5)).ok);
    EXPECT_TRUE(call(app, "hide_desktop_card_preview", Json{{"token", 5}}).ok);
    // A show of 5 after the hide of 5 is refused in the same silent way.
    EXPECT_EQ(call(app, "show_desktop_card_preview", show_args(5)).value, nullptr);
    EXPECT_EQ(shown(), nullptr) << "a show after the hide of the same token";

    // No room right of the pointer: the preview is hidden as by that token.
    ASSERT_TRUE(call(app, "show_desktop_card_preview", show_args(6)).ok);
    // At cursor 1915 there is no room, so show 7 hides preview 6 as a hide of 7 would. It still
    // answers ok.
    EXPECT_EQ(call(app, "show_desktop_card_preview", show_args(7, nullptr, 1915)).value, nullptr);
    EXPECT_EQ(shown(), nullptr);
}

TEST_F(PreviewCommands, APointerOffEveryDisplayIsAnErrorThatChangesNothing) {
    prepare_window();
    ASSERT_TRUE(call(app, "show_desktop_card_preview", show_args(1)).ok);
    // A viewport width of 0 or below leaves no way to scale page pixels to points. It gets the
    // same error as a pointer outside every display.
    for (double viewport : {0.0, -960.0}) {
        auto args = show_args(2);
        args["viewportWidth"] = viewport;
        EXPECT_EQ(call(app, "show_desktop_card_preview", args).value, "No display under pointer");
    }
    // With only the 1920-wide display, x 2500 lies on no display.
    EXPECT_EQ(call(app, "show_desktop_card_preview", show_args(2, nullptr, 2500)).value,
              "No display under pointer");
    // With a second monitor to the right (pixels at scale 2): the first
    // display's right edge still counts as the first display, where no room
    // is left (the preview is hidden); further right the second one holds it.
    shell::set_headless_monitors(
        app, {{0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0}, {3840, 0, 2560, 2048, 3840, 0, 2560, 2000, 2.0}});
    // x 1920 is still placed on the first display, at its very edge, so the answer is ok but the
    // preview ends up hidden.
    EXPECT_TRUE(call(app, "show_desktop_card_preview", show_args(2, nullptr, 1920)).ok);
    EXPECT_EQ(shown(), nullptr);
    EXPECT_TRUE(call(app, "show_desktop_card_preview", show_args(3, nullptr, 2000)).ok);
    // x 2000 falls on the second display, where the plain 240-wide card fits.
    EXPECT_EQ(shown()["layout"]["width"], 240.0) << "placed on the second display's work area";
    // With no monitors at all, every pointer is off every display.
    shell::set_headless_monitors(app, {});
    EXPECT_EQ(call(app, "show_desktop_card_preview", show_args(4)).value, "No display under pointer");
    // Failed shows leave the stored preview, token 3, as it was.
    EXPECT_EQ(shown()["token"], 3) << "unchanged";
}

TEST_F(PreviewCommands, ArgumentsAreReadAsRecords) {
    prepare_window();
    auto args = show_args(1);
    // An extra known field (cost) is kept. An unknown one (extra) is dropped when the content is
    // read back.
    args["content"]["cost"] = 4;
    args["content"]["extra"] = true;
    // A source given as an array of four numbers is read in field order as x, y, width and height.
    args["source"] = Json::array({20, 290, 600, 40});
    ASSERT_TRUE(call(app, "show_desktop_card_preview", args).ok);
    EXPECT_EQ(shown()["content"]["cost"], 4);
    EXPECT_FALSE(shown()["content"].contains("extra"));

    struct Bad {
        const char* key;
        Json value;
        std::string error;
    };
    const Bad bad[] = {
        {"source", "row",
         "invalid args `source` for command `show_desktop_card_preview`: invalid type: string \"row\", "
         "expected struct Rect"},
        {"source", Json{{"x", 1}, {"y", 1}, {"width", 1}},
         "invalid args `source` for command `show_desktop_card_preview`: missing field `height`"},
        {"content", 5,
         "invalid args `content` for command `show_desktop_card_preview`: invalid type: integer `5`, "
         "expected struct Content"},
        {"content", Json{{"locale", "zh-CN"}, {"format", "STANDARD"}},
         "invalid args `content` for command `show_desktop_card_preview`: missing field `target`"},
    };
    // Each bad case replaces one key of an otherwise valid token-2 request. The answer is an error
    // naming the argument, the command and the fault.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.error);
        auto broken = show_args(2);
        broken[b.key] = b.value;
        EXPECT_EQ(call(app, "show_desktop_card_preview", broken).value, b.error);
    }
    // None of the bad requests replaced the preview shown under token 1.
    EXPECT_EQ(shown()["token"], 1);
}

}  // namespace
}  // namespace tarnwick::desktop_preview
