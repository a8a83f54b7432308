// Window "main" on a desktop: the real GTK backend and web page on an X
// server with openbox and xcompmgr, a stand-in game and its window, the
// pointer and clicks moved with xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "game/game_window.hpp"
#include "game/stand_in_game.hpp"
#include "game/window_lookup.hpp"
#include "lib/dispatcher.hpp"
#include "overlay/alignment.hpp"
#include "overlay/cursor_loop.hpp"
#include "overlay/gtk_test_app.hpp"
#include "overlay/hud_state.hpp"
#include "overlay/window_modes.hpp"
#include "overlay/x11_pointer.hpp"
#include "support/x_session.hpp"

namespace tarnwick::overlay {
namespace {

namespace fs = std::filesystem;
using testing::GameProcessLock;
using testing::StandInGame;
using testing::StandInWindow;
using testing::wait_until;
using testing::XSession;
using testing::XWindowWatch;

// The command runs through the shell; the ASSERT ends only this helper, so callers carry on after
// a failed xdotool run.
void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// True when every wanted atom name appears in the window's _NET_WM_STATE; an empty wanted list is
// true.
bool has_states(uint32_t window, std::initializer_list<std::string> wanted) {
    auto names = testing::atom_names(testing::window_property_32(window, "_NET_WM_STATE"));
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
        return std::find(names.begin(), names.end(), w) != names.end();
    });
}

// Sticky: on every workspace.
bool on_every_desktop(uint32_t window) {
    constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
    if (has_states(window, {"_NET_WM_STATE_STICKY"})) return true;
    // A window kept on all desktops by its desktop number has a one-value _NET_WM_DESKTOP equal to
    // kAllDesktops.
    auto desktop = testing::window_property_32(window, "_NET_WM_DESKTOP");
    return desktop.size() == 1 && desktop[0] == kAllDesktops;
}

// Space-separated state names, used only in failure messages.
std::string states_text(uint32_t window) {
    std::string text;
    for (const auto& name : testing::atom_names(testing::window_property_32(window, "_NET_WM_STATE")))
        text += name + " ";
    return text;
}

// False when the window has no area, as when it is gone.
bool area_is(uint32_t window, int x, int y, int width, int height) {
    auto area = testing::window_area(window);
    return area && area->x == x && area->y == y && area->width == width && area->height == height;
}

// Geometry as WIDTHxHEIGHT+X+Y, or "gone", for failure messages.
std::string area_text(uint32_t window) {
    auto area = testing::window_area(window);
    if (!area) return "gone";
    return std::to_string(area->width) + "x" + std::to_string(area->height) + "+" + std::to_string(area->x) +
           "+" + std::to_string(area->y);
}

// Lets queued X events and window-manager replies come in.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(800)); }

// Each test holds the game process lock and its own X session for its whole run; members are built
// in declaration order, so the lock is taken before the session starts and released after it ends.
class OverlayDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        reset_hud_state();
        BATTLE_OVERLAY_ACTIVE.store(false);
    }
    void TearDown() override { BATTLE_OVERLAY_ACTIVE.store(false); }

    // The fixture also resets HUD state and the battle flag, which are process-wide.
    GameProcessLock lock;
    XSession session;
};

TEST_F(OverlayDesktop, ModesFloatWithoutTakingTheFocusAndComeBackAsTheDashboard) {
    StandInGame game;
    StandInWindow game_window(game.pid());
    ASSERT_TRUE(wait_until([&] { return testing::active_window() == game_window.window(); }));

    testing::run_gtk_scenario({.body = [&](const shell::AppHandle& app, testing::PageEvents&) {
        auto main = *shell::get_window(app, "main");
        uint32_t x_main = testing::main_x_window();
        ASSERT_NE(x_main, 0u);
        // Counts X events on the overlay's window from here on, such as unmaps, shape changes and
        // moves.
        XWindowWatch watch(x_main);

        // Configuring overlay mode is posted, so the test waits for the window to be mapped before
        // checking its mode and states.
        post_configure_overlay(main);
        ASSERT_TRUE(wait_until([&] { return testing::window_viewable(x_main); }));
        EXPECT_TRUE(in_overlay_mode(main));
        // Openbox keeps a window on every workspace through its desktop
        // number rather than the sticky state: either one counts.
        EXPECT_TRUE(wait_until([&] {
            return has_states(x_main, {"_NET_WM_STATE_ABOVE"}) && on_every_desktop(x_main);
        })) << states_text(x_main);
        EXPECT_TRUE(has_states(x_main, {"_NET_WM_STATE_SKIP_TASKBAR"}));
        auto type = testing::atom_names(testing::window_property_32(x_main, "_NET_WM_WINDOW_TYPE"));
        // In overlay mode the window skips the taskbar and is a utility window.
        EXPECT_EQ(type, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});

        // A click on the overlay leaves the focus with the game.
        auto area = *testing::window_area(x_main);
        // Clicks the centre of the overlay; afterwards the game's window must still be the active
        // one.
        xdotool("mousemove " + std::to_string(area.x + area.width / 2) + " " +
                std::to_string(area.y + area.height / 2) + " click 1");
        let_settle();
        EXPECT_EQ(testing::active_window(), game_window.window());

        // Once in overlay mode, configuring again converts nothing.
        int unmaps = watch.counts().unmaps;
        // A second configure while already in overlay mode must cause no further unmap, and the
        // window stays mapped.
        post_configure_overlay(main);
        let_settle();
        EXPECT_EQ(watch.counts().unmaps, unmaps);
        EXPECT_TRUE(testing::window_viewable(x_main));

        // Restoring the dashboard leaves overlay mode, makes the window the active one and turns
        // it back into a normal window with focus.
        post_restore_dashboard(main);
        EXPECT_TRUE(wait_until([&] { return !in_overlay_mode(main) && testing::active_window() == x_main; }))
            << "active window " << testing::active_window();
        auto normal = testing::atom_names(testing::window_property_32(x_main, "_NET_WM_WINDOW_TYPE"));
        EXPECT_EQ(normal, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
        EXPECT_TRUE(*shell::is_focused(main));
    }});
}

TEST_F(OverlayDesktop, TheStartupCheckShowsAHiddenWindowOnlyWhenTheBattleOverlayIsOff) {
    testing::run_gtk_scenario({.body = [&](const shell::AppHandle& app, testing::PageEvents&) {
        uint32_t x_main = testing::main_x_window();
        // The window starts hidden, as the generated configuration's visible flag is off.
        ASSERT_FALSE(testing::window_viewable(x_main));
        BATTLE_OVERLAY_ACTIVE.store(true);
        // With the battle overlay on, the start-up check leaves the window hidden.
        startup_window_check(app);
        let_settle();
        EXPECT_FALSE(testing::window_viewable(x_main));

        BATTLE_OVERLAY_ACTIVE.store(false);
        auto start = std::chrono::steady_clock::now();
        // With it off, the check itself takes at least 1.5 s, and the window then appears as the
        // dashboard, not in overlay mode.
        startup_window_check(app);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        EXPECT_TRUE(wait_until([&] { return testing::window_viewable(x_main); }));
        EXPECT_FALSE(in_overlay_mode(*shell::get_window(app, "main")));
    }});
}

TEST_F(OverlayDesktop, TheSizeCheckWithoutAGameSeesTheSizeAHiddenWindowGot) {
    testing::run_gtk_scenario({.body = [&](const shell::AppHandle& app, testing::PageEvents&) {
        auto main = *shell::get_window(app, "main");
        uint32_t x_main = testing::main_x_window();
        // Shown then hidden, so the window has been mapped once before the external resize.
        ASSERT_TRUE(shell::show(main).ok());
        ASSERT_TRUE(wait_until([&] { return testing::window_viewable(x_main); }));
        ASSERT_TRUE(shell::hide(main).ok());
        ASSERT_TRUE(wait_until([&] { return !testing::window_viewable(x_main); }));
        let_settle();

        // Resized by someone else while hidden (as a window manager letting
        // it go may do): the record says what X says, and the dashboard's
        // size check sets the size again.
        xdotool("windowsize " + std::to_string(x_main) + " 300 200");
        ASSERT_TRUE(wait_until([&] {
            auto area = testing::window_area(x_main);
            return area && area->width == 300 && area->height == 200;
        })) << area_text(x_main);
        EXPECT_TRUE(wait_until([&] { return shell::inner_size(main)->width == 300; }, 5.0));
        EXPECT_EQ(shell::inner_size(main)->height, 200);

        // With no game the expanded call fails, but still sets the dashboard's 960 by 760 and
        // shows the window.
        EXPECT_FALSE(align_overlay_to_game(app, true, std::nullopt).ok());
        EXPECT_TRUE(wait_until([&] {
            auto area = testing::window_area(x_main);
            return testing::window_viewable(x_main) && area && area->width == 960 && area->height == 760;
        })) << area_text(x_main);
    }});
}

TEST_F(OverlayDesktop, TheCursorLoopLetsClicksThroughEverywhereButOnTheHud) {
    StandInGame game;
    // The game's window sits at the screen's origin, so a desktop point is the same point inside
    // it.
    StandInWindow game_window(game.pid(),
                              {.title = "Hearthstone", .x = 0, .y = 0, .width = 1280, .height = 720});

    testing::run_gtk_scenario({.body = [&](const shell::AppHandle& app, testing::PageEvents& events) {
        auto main = *shell::get_window(app, "main");
        uint32_t x_main = testing::main_x_window();
        // Main is 800 by 600 at the origin, covering part of the game; overlay mode is checked by
        // waiting for that exact area.
        ASSERT_TRUE(shell::set_size(main, {800, 600}).ok());
        ASSERT_TRUE(shell::set_position(main, {0, 0}).ok());
        post_configure_overlay(main);
        ASSERT_TRUE(wait_until([&] { return area_is(x_main, 0, 0, 800, 600); })) << area_text(x_main);
        XWindowWatch watch(x_main);

        // Click-through asked twice: one change of the input shape.
        LAST_IGNORE_CURSOR.store(kTakesCursor);
        set_overlay_click_through(app, true);
        set_overlay_click_through(app, true);
        let_settle();
        EXPECT_EQ(watch.counts().shapes, 1);
        EXPECT_TRUE(testing::input_shape(x_main).empty());

        set_battle_overlay_active(app, true);
        // One HUD rectangle at (10, 10), 100 by 50, at scale 1, so desktop and page points agree.
        update_hud_interactive_rects({{10, 10, 100, 50}}, 1.0);
        std::atomic<bool> stop{false};
        // Ticks the loop on its own thread with the real X pointer every kCursorTick until stop is
        // set; it is joined before the body returns.
        std::thread loop([&] {
            CursorLoopState state;
            PointerReader reader = x11_pointer_reader();
            while (!stop) {
                std::this_thread::sleep_for(kCursorTick);
                cursor_loop_tick(app, state, reader, std::chrono::steady_clock::now());
            }
        });

        xdotool("mousemove 50 30");
        EXPECT_TRUE(events.wait_for("hud-cursor-hover"));
        // On the HUD the input shape becomes one rectangle covering the whole 800 by 600 window.
        EXPECT_TRUE(wait_until([&] { return testing::input_shape(x_main).size() == 1; }));
        auto taking = testing::input_shape(x_main);
        ASSERT_EQ(taking.size(), 1u);
        EXPECT_EQ(taking[0].width, 800);
        EXPECT_EQ(taking[0].height, 600);
        xdotool("click 1");
        let_settle();
        EXPECT_EQ(events.count("hud-cursor-hover"), 1u);
        // The click lands on the HUD, so the game records nothing and no second hover is sent.
        EXPECT_EQ(game_window.clicks(), "") << "the HUD took the click";

        // Inside "main" but off the HUD: the click reaches the game below.
        xdotool("mousemove 400 300");
        EXPECT_TRUE(events.wait_for("hud-cursor-leave"));
        EXPECT_TRUE(wait_until([&] { return testing::input_shape(x_main).empty(); }));
        // Off the HUD the shape is empty, so the click reaches the game at (400, 300).
        xdotool("click 1");
        EXPECT_TRUE(wait_until([&] { return game_window.clicks() == "400 300\n"; })) << game_window.clicks();

        xdotool("mousemove 50 30");
        // The 2 asks for a second hover and leave overall, not one more each.
        EXPECT_TRUE(events.wait_for("hud-cursor-hover", 2));
        // Desktop (900, 700) is outside main's 800 by 600 but over the game, so the cursor event
        // reports blocked.
        xdotool("mousemove 900 700");
        EXPECT_TRUE(events.wait_for("hud-cursor-leave", 2));
        EXPECT_TRUE(wait_until([&] { return testing::input_shape(x_main).empty(); }));
        // The cursor event goes out only every few ticks: wait for one sent
        // with the pointer where it is now.
        EXPECT_TRUE(wait_until([&] {
            auto sent = events.named("game-hand-cursor");
            return !sent.empty() && sent.back()["x"] == 900.0;
        }));
        auto cursor = events.named("game-hand-cursor");
        ASSERT_FALSE(cursor.empty());
        EXPECT_EQ(cursor.back()["blocked"], true);
        EXPECT_EQ(cursor.back()["width"], 800.0);

        stop = true;
        loop.join();
    }});
}

// Answers a command the way the page's call would, waiting for a task.
testing::Json command(const shell::AppHandle& app, const std::string& name,
                      testing::Json args = testing::Json::object()) {
    // The promise is shared with the responder, which may run on another thread; the future is
    // taken before dispatch so the answer cannot be missed.
    auto done = std::make_shared<std::promise<testing::Json>>();
    auto answer = done->get_future();
    shell::CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.window_label = "main";
    request.app = app;
    // The reply is wrapped as {"ok": value} or {"error": value}, the same shape the tests compare
    // against.
    request.reply = shell::Responder([done](bool ok, testing::Json value) {
        done->set_value(testing::Json{{ok ? "ok" : "error", std::move(value)}});
    });
    // A false return means the name was not dispatched; an answer not ready within 60 s gives "no
    // answer" instead of blocking the test.
    if (!tarnwick::dispatch_command(request)) return testing::Json{{"error", "not a command"}};
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return testing::Json{{"error", "no answer"}};
    return answer.get();
}

TEST_F(OverlayDesktop, AlignmentFollowsTheGameWindow) {
    testing::TempDir logs;
    // The game's log directory points at a temporary folder, so the test decides what
    // LoadingScreen.log says.
    testing::ScopedEnv log_dir("TARNWICK_HS_LOG_DIR", logs.path().string());
    // Held through unique_ptr so the window and game can be destroyed part-way through the
    // scenario.
    auto game = std::make_unique<StandInGame>();
    auto game_window = std::make_unique<StandInWindow>(game->pid());
    ASSERT_TRUE(wait_until([] { return game::current_game_window().has_value(); }));

    testing::run_gtk_scenario({.body = [&](const shell::AppHandle& app, testing::PageEvents&) {
        auto main = *shell::get_window(app, "main");
        uint32_t x_main = testing::main_x_window();
        const auto status = game::game_status_json(*game::current_game_window());

        EXPECT_EQ(command(app, "align_overlay_to_game", {{"expanded", true}}),
                  testing::Json({{"ok", status}}));
        EXPECT_TRUE(wait_until([&] { return area_is(x_main, 280, 50, 920, 720); })) << area_text(x_main);
        EXPECT_FALSE(in_overlay_mode(main));

        EXPECT_EQ(command(app, "align_overlay_to_game", {{"expanded", false}}),
                  testing::Json({{"ok", status}}));
        EXPECT_TRUE(wait_until([&] { return area_is(x_main, 1294, 567, 68, 68); })) << area_text(x_main);
        EXPECT_TRUE(in_overlay_mode(main));

        EXPECT_EQ(command(app, "align_overlay_battle"), testing::Json({{"ok", status}}));
        EXPECT_TRUE(wait_until([&] { return area_is(x_main, 100, 50, 1280, 720); })) << area_text(x_main);
        let_settle();
        // The watch starts after the window has settled, so a second battle alignment over an
        // unchanged game must cause no move or resize.
        XWindowWatch watch(x_main);
        EXPECT_EQ(command(app, "align_overlay_battle"), testing::Json({{"ok", status}}));
        let_settle();
        EXPECT_EQ(watch.counts().moves_or_resizes, 0) << "nothing changed: no move or resize";

        testing::write_text(logs.path() / "LoadingScreen.log", "currMode=COLLECTIONMANAGER\n");
        // With the collection mode in the log, locating succeeds with null.
        EXPECT_EQ(command(app, "quick_locate", {{"cardName", "火球术"}}), testing::Json({{"ok", nullptr}}));
        // Once a later line names another mode, locating fails with kNotInCollection.
        testing::write_text(logs.path() / "LoadingScreen.log", "currMode=COLLECTIONMANAGER\ncurrMode=HUB\n");
        EXPECT_EQ(command(app, "quick_locate", {{"cardName", "火球术"}, {"cardId", "CS2_029"}}),
                  testing::Json({{"error", kNotInCollection}}));

        xdotool("windowminimize " + std::to_string(game_window->window()));
        ASSERT_TRUE(wait_until([] { return game::get_hearthstone_status().is_minimized; }));
        // Over the minimised game, the battle alignment reports is_minimized and hides the window.
        EXPECT_EQ(command(app, "align_overlay_battle")["ok"]["is_minimized"], true);
        EXPECT_TRUE(wait_until([&] { return !testing::window_viewable(x_main); }));

        // The window is destroyed before the game; afterwards the collapsed call fails and puts
        // the gem in the screen's corner at (1828, 916).
        game_window.reset();
        game.reset();
        EXPECT_EQ(command(app, "align_overlay_to_game", {{"expanded", false}}),
                  testing::Json({{"error", "炉石传说未运行"}}));
        EXPECT_TRUE(wait_until([&] { return area_is(x_main, 1828, 916, 68, 68); })) << area_text(x_main);
        // Hidden while the game was minimised, the window is mapped again
        // with the move; the X server may report the two apart.
        EXPECT_TRUE(wait_until([&] { return testing::window_viewable(x_main); }));
    }});
}

}  // namespace
}  // namespace tarnwick::overlay
