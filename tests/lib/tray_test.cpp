/*
 * Tests the tray menu: the entries menu_entries returns, the broadcast event each menu id sends,
 * whether it queues a main-thread task that shows window "main", which tray icon events count as a
 * click, and the badge context-menu command. Each case builds its own app with
 * make_program_test_app, so emitted events, pending tasks and exit requests from one case never
 * reach the next. event_names drains the app's emitted events and checks on the way that each went
 * to no particular target and carried a null payload, so tests compare only the event names.
 */
#include "lib/tray.hpp"

#include <gtest/gtest.h>

#include "lib/command_test_support.hpp"

namespace tarnwick {
namespace {

using testing::call;
using testing::make_program_test_app;

// Drains the emitted events, so a second call sees only events sent after the first; a targeted
// event or one with a payload fails the calling test but its name is still returned.
std::vector<std::string> event_names(const shell::AppHandle& app) {
    std::vector<std::string> names;
    for (const auto& event : shell::take_emitted_events(app)) {
        EXPECT_TRUE(event.target.empty()) << "broadcast expected";
        EXPECT_EQ(event.payload, nullptr);
        names.push_back(event.event);
    }
    return names;
}

TEST(Menu, FiveEntriesWithTheirIdsAndTexts) {
    auto entries = menu_entries();
    ASSERT_EQ(entries.size(), 5u);
    // Index 3 is the separator, with an empty id and text; the other four ids are the ones the
    // menu-action tests below send.
    const std::pair<const char*, const char*> expected[] = {{"show_main", "打开银砂大厅"},
                                                            {"toggle_tracker", "对战记牌器"},
                                                            {"check_update", "检查更新"},
                                                            {"", ""},
                                                            {"quit", "退出银砂 (Exit)"}};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].id, expected[i].first);
        EXPECT_EQ(entries[i].text, expected[i].second);
        // The separator flag is set at index 3 and nowhere else, and every entry, the separator
        // included, is enabled.
        EXPECT_EQ(entries[i].separator, i == 3);
        EXPECT_TRUE(entries[i].enabled);
    }
}

TEST(MenuActions, EachIdSendsItsEventAndOnlyShowAndUpdateRestoreTheWindow) {
    struct Case {
        const char* id;
        std::vector<std::string> events;
        bool restores;
    };
    // Ids are matched exactly: "Show_main" differs only in case and, like the empty id, sends
    // nothing and queues nothing.
    const Case cases[] = {
        {"show_main", {"tray-show-dashboard"}, true},
        {"check_update", {"tray-check-update"}, true},
        {"toggle_tracker", {"tray-toggle-tracker"}, false},
        {"Show_main", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto app = make_program_test_app();
        on_menu_event(app, c.id);
        EXPECT_EQ(event_names(app), c.events);
        // run_pending_main_tasks answers how many queued tasks it ran, so a count above zero means
        // the action posted the window restore, which must happen for show_main and check_update
        // and must not for toggle_tracker.
        EXPECT_EQ(shell::run_pending_main_tasks(app) > 0, c.restores);
        // None of these ids asks the app to exit; only "quit" does, in the next test.
        EXPECT_FALSE(shell::requested_exit_code(app).has_value());
        if (c.restores) {
            auto main = shell::get_window(app, "main");
            EXPECT_TRUE(shell::is_visible(*main).value());
        }
    }
}

TEST(MenuActions, WithoutWindowMainNothingHappensAndQuitStillExits) {
    auto app = make_program_test_app(/*with_main=*/false);
    // With no window "main" the three window-related ids send no event and queue no task, while
    // quit still requests exit code 0.
    for (const char* id : {"show_main", "check_update", "toggle_tracker"}) handle_menu_action(app, id);
    EXPECT_TRUE(event_names(app).empty());
    EXPECT_EQ(shell::run_pending_main_tasks(app), 0u);
    handle_menu_action(app, "quit");
    EXPECT_EQ(shell::requested_exit_code(app), 0);
}

// Of eight combinations of event kind, button and button state, only a click with the left button
// released sends tray-show-dashboard; a press, another button, a double click or a pointer enter,
// move or leave sends nothing.
TEST(TrayIcon, OnlyALeftClickReleasedActsAsShowMain) {
    using Kind = shell::TrayEvent::Kind;
    using shell::MouseButton;
    using shell::MouseButtonState;
    struct Case {
        shell::TrayEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{Kind::Click, MouseButton::Left, MouseButtonState::Up}, true},
        {{Kind::Click, MouseButton::Left, MouseButtonState::Down}, false},
        {{Kind::Click, MouseButton::Right, MouseButtonState::Up}, false},
        {{Kind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
        {{Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Move, MouseButton::Left, MouseButtonState::Up}, false},
        {{Kind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto app = make_program_test_app();
        on_tray_icon_event(app, cases[i].event);
        EXPECT_EQ(event_names(app), cases[i].shows ? std::vector<std::string>{"tray-show-dashboard"}
                                                   : std::vector<std::string>{});
    }
}

TEST(BadgeMenu, NeedsWindowMain) {
    auto without = make_program_test_app(/*with_main=*/false);
    // Without window "main" the command fails with the text "No main window" as its value.
    auto missing = call(without, "show_badge_context_menu");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "No main window");

    auto app = make_program_test_app();
    // Called twice in a row, it succeeds each time with a null value.
    for (int i = 0; i < 2; ++i) {
        auto shown = call(app, "show_badge_context_menu");
        EXPECT_TRUE(shown.ok);
        EXPECT_EQ(shown.value, nullptr);
    }
}

}  // namespace
}  // namespace tarnwick
