// The preview window on a desktop: the real GTK backend, window "main" and
// the preview window with their pages, on an X server with openbox and
// xcompmgr; the pointer moved with xdotool and read by the follow thread on
// its own X connection.
#include <gtest/gtest.h>

#include <future>

#include "desktop_preview/preview_state.hpp"
#include "desktop_preview/preview_window.hpp"
#include "lib/dispatcher.hpp"
#include "overlay/gtk_test_app.hpp"
#include "support/x_session.hpp"

namespace tarnwick::desktop_preview {
namespace {

using testing::kHangBound;
using testing::wait_until;

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// Answers a command the way the page's call would, waiting for a task.
Json command(const shell::AppHandle& app, const std::string& name, Json args = Json::object()) {
    auto done = std::make_shared<std::promise<Json>>();
    auto answer = done->get_future();
    shell::CommandRequest request;
    request.name = name;
    request.args = Json::parse(args.dump());
    request.window_label = "main";
    request.app = app;
    request.reply = shell::Responder([done](bool ok, Json value) {
        done->set_value(Json{{ok ? "ok" : "error", std::move(value)}});
    });
    if (!tarnwick::dispatch_command(request)) return Json{{"error", "not a command"}};
    if (answer.wait_for(kHangBound) != std::future_status::ready) return Json{{"error", "no answer"}};
    return answer.get();
}

// A card row at (20, 290), 600 x 40, in "main" at (0, 0); the pointer at
// (300, 300) puts the preview at (301, 292): its card 240 wide at the
// window's left edge, its one-card pool list 12 to the right of the card.
Json show_args(uint64_t token) {
    Json target{{"card_id", "CS2_029"},       {"card_name", "火球术"},
                {"card_name_en", "Fireball"}, {"rarity", "Common"},
                {"disenchant_normal", 1},     {"disenchant_golden", 0},
                {"estimated_dust", 5},        {"reason", "r"},
                {"is_gift_card", false},      {"is_in_current_standard", true}};
    Json pool{
        {"card_id", "CS2_029"},
        {"title", "t"},
        {"title_en", "t"},
        {"pool_type", "discover"},
        {"cards",
         Json::array({Json{
             {"card_id", "A"}, {"name", "n"}, {"cost", 1}, {"rarity", "Common"}, {"card_class", "MAGE"}}})}};
    Json content{{"target", target}, {"locale", "zh-CN"}, {"pool", pool}, {"format", "STANDARD"}};
    return Json{{"token", token},
                {"content", content},
                {"source", Json{{"x", 20}, {"y", 290}, {"width", 600}, {"height", 40}}},
                {"cursorX", 300},
                {"cursorY", 300},
                {"viewportWidth", 960}};
}

Json regions() {
    return Json::array({Json{{"x", 0}, {"y", 0}, {"width", 240}, {"height", 336}},
                        Json{{"x", 252}, {"y", 0}, {"width", 230}, {"height", 336}}});
}

bool takes_clicks(uint32_t window) {
    auto shape = testing::input_shape(window);
    return shape.size() == 1 && shape[0].width > 0;
}

TEST(PreviewDesktop, ThePreviewFollowsThePointerAndLetsClicksThroughOffItsParts) {
    testing::XSession session;
    testing::run_gtk_scenario({
        .configure =
            [](shell::Builder& builder) {
                builder.manage(std::make_shared<DesktopPreviewStateLock>());
                builder.on_window_event = [](const shell::WindowHandle& window,
                                             const shell::WindowEvent& event) {
                    hide_preview_on_main_window_event(window, event);
                };
            },
        .body =
            [](const shell::AppHandle& app, testing::PageEvents& events) {
                auto main = *shell::get_window(app, "main");
                ASSERT_TRUE(shell::set_position(main, {0, 0}).ok());
                ASSERT_TRUE(shell::show(main).ok());
                uint32_t x_main = testing::main_x_window();
                ASSERT_TRUE(wait_until([&] { return testing::window_viewable(x_main); }));
                ASSERT_TRUE(wait_until([&] {
                    auto area = testing::window_area(x_main);
                    return area && area->x == 0 && area->y == 0;
                }));

                EXPECT_EQ(command(app, "prepare_desktop_card_preview"), Json({{"ok", true}}));
                EXPECT_EQ(command(app, "prepare_desktop_card_preview"), Json({{"ok", true}}));
                uint32_t x_preview = 0;
                ASSERT_TRUE(
                    wait_until([&] { return (x_preview = testing::x_window_titled("Card preview")) != 0; }));
                EXPECT_TRUE(events.wait_for("desktop-card-preview:test_ready")) << "the preview page loaded";

                xdotool("mousemove 300 305");
                EXPECT_EQ(command(app, "show_desktop_card_preview", show_args(1)), Json({{"ok", nullptr}}));
                EXPECT_TRUE(events.wait_for("desktop-card-preview:desktop-preview-changed"));
                EXPECT_FALSE(testing::window_viewable(x_preview)) << "shown once its page reports its parts";
                EXPECT_EQ(command(app, "update_desktop_preview_regions",
                                  Json{{"token", 1}, {"regions", regions()}}),
                          Json({{"ok", nullptr}}));
                ASSERT_TRUE(wait_until([&] { return testing::window_viewable(x_preview); }));
                auto area = testing::window_area(x_preview);
                ASSERT_TRUE(area);
                EXPECT_EQ(area->x, 301);
                EXPECT_EQ(area->width, 230 + 12 + 240);
                EXPECT_TRUE(wait_until([&] { return !takes_clicks(x_preview); }))
                    << "on the row, off the parts";

                // From the row straight right onto the card: kept, and takes clicks.
                xdotool("mousemove 305 305");
                EXPECT_TRUE(wait_until([&] { return takes_clicks(x_preview); }));
                // Between the card and the pool list, still on the row: clicks pass.
                xdotool("mousemove " + std::to_string(301 + 246) + " 305");
                EXPECT_TRUE(wait_until([&] { return !takes_clicks(x_preview); }));
                // Onto the pool list below the row.
                xdotool("mousemove " + std::to_string(301 + 300) + " 500");
                EXPECT_TRUE(wait_until([&] { return takes_clicks(x_preview); }));
                EXPECT_TRUE(testing::window_viewable(x_preview));

                // Off everything: hidden, and both pages hear which preview closed.
                xdotool("mousemove 900 900");
                EXPECT_TRUE(wait_until([&] { return !testing::window_viewable(x_preview); }));
                EXPECT_TRUE(events.wait_for("desktop-preview-closed"));
                EXPECT_TRUE(events.wait_for("desktop-card-preview:desktop-preview-closed"));
                EXPECT_EQ(events.named("desktop-preview-closed").back(), 1);
                EXPECT_EQ(command(app, "get_desktop_card_preview"), Json({{"ok", nullptr}}));

                // A new hover, then "main" moves: hidden.
                xdotool("mousemove 300 305");
                EXPECT_EQ(command(app, "show_desktop_card_preview", show_args(2)), Json({{"ok", nullptr}}));
                EXPECT_EQ(command(app, "update_desktop_preview_regions",
                                  Json{{"token", 2}, {"regions", regions()}}),
                          Json({{"ok", nullptr}}));
                ASSERT_TRUE(wait_until([&] { return testing::window_viewable(x_preview); }));
                ASSERT_TRUE(shell::set_position(main, {40, 40}).ok());
                EXPECT_TRUE(wait_until([&] { return !testing::window_viewable(x_preview); }));
                EXPECT_TRUE(events.wait_for("desktop-preview-closed", 2));
            },
    });
}

}  // namespace
}  // namespace tarnwick::desktop_preview
