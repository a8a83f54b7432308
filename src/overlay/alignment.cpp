/*
 * Sizes and places window "main" for each overlay mode from a game window status its caller has
 * already looked up, then posts that mode's setup to the window. The gem and dashboard placements
 * turn the battle overlay off; the full-window HUD turns it on; any change of that flag clears the
 * HUD state. Without a game, place_without_game still puts the dashboard or gem on the screen but
 * answers the not-running error. When the shell can report the current size or position, a gap of
 * at most 2 units counts as already in place, so rounding does not cause repeated resizes or
 * moves.
 */
#include "overlay/alignment.hpp"

#include <cmath>

#include "game/scene.hpp"
#include "overlay/hud_state.hpp"
#include "overlay/window_modes.hpp"

namespace tarnwick::overlay {
namespace {

// Dashboard size beside a game; the larger kDashboard is used only when there is no game.
constexpr shell::LogicalSize kExpanded{920, 720};
constexpr shell::LogicalSize kDashboard{960, 760};
constexpr double kGemSize = 68;
// The gem's offsets from the game window's bottom-right corner (points) and,
// without a game, from the monitor's (pixels), each after the gem's size.
constexpr double kGemRightOfGame = 18;
constexpr double kGemAboveGameBottom = 135;
constexpr double kGemRightOfScreen = 24;
constexpr double kGemAboveScreenBottom = 96;
constexpr double kDockWidth = 250;
// "main" is resized or moved only when it is more than this far off.
constexpr double kTolerance = 2;

// std::round already rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double round_half_away(double value) { return std::round(value); }

// The scale of "main": pixels per logical point, 1.0 when unknown.
double scale_of(const shell::WindowHandle& main) {
    auto scale = shell::scale_factor(main);
    // A failed or non-positive answer becomes 1.0, so the divisions by this scale below never
    // divide by zero.
    return scale.ok() && *scale > 0 ? *scale : 1.0;
}

// Stop ignoring the cursor: the window about to be shown must take clicks.
void ignore_reset(const std::optional<shell::WindowHandle>& main) {
    if (main) send_ignore_cursor(*main, false);
}

void turn_battle_overlay(bool on) {
    // exchange returns the previous flag, so the HUD state is reset only when the flag actually
    // flips.
    if (BATTLE_OVERLAY_ACTIVE.exchange(on) != on) reset_hud_state();
}

Result<game::GameWindowStatus> place_without_game(const shell::AppHandle& app, bool expanded) {
    auto main = shell::get_window(app, "main");
    if (main) {
        shell::LogicalSize target = expanded ? kDashboard : shell::LogicalSize{kGemSize, kGemSize};
        double s = scale_of(*main);
        auto inner = shell::inner_size(*main);
        // Compared in whole pixels. At scale 1.5 the 68-point gem is 102 pixels; an inner width of
        // 68.4 points gives 102.6, rounded to 103, only 1 off, so no resize. A failed size query
        // always resizes.
        bool resize =
            !inner.ok() ||
            std::abs(round_half_away(inner->width * s) - round_half_away(target.width * s)) > kTolerance ||
            std::abs(round_half_away(inner->height * s) - round_half_away(target.height * s)) > kTolerance;
        if (resize) {
            (void)shell::set_size(*main, target);
            // Only the dashboard is recentred after a resize; the gem is positioned below whether
            // or not it was resized.
            if (expanded) (void)shell::center_window(*main);
        }
        if (!expanded) {
            auto monitor = shell::current_monitor(*main);
            if (monitor.ok() && monitor->has_value()) {
                const shell::Monitor& m = **monitor;
                // Monitor geometry is in pixels, so the gem is scaled by the monitor's own factor.
                // On a 1920 x 1080 monitor at the origin with scale 1: x = 1920 - 68 - 24 = 1828
                // and y = 1080 - 68 - 96 = 916, then divided by the window's scale to get logical
                // points.
                double gem = round_half_away(kGemSize * m.scale);
                // On the monitor's own coordinates, so a second monitor gets
                // the gem on its own screen.
                double x = m.x + static_cast<double>(m.width) - gem - kGemRightOfScreen;
                double y = m.y + static_cast<double>(m.height) - gem - kGemAboveScreenBottom;
                (void)shell::set_position(*main, shell::LogicalPosition{x / s, y / s});
            } else {
                (void)shell::center_window(*main);
            }
        }
        (void)shell::set_always_on_top(*main, true);
        ignore_reset(main);
        if (expanded)
            post_restore_dashboard(*main);
        else
            post_configure_overlay(*main);
    }
    // The error is answered even after "main" was placed, so the caller still learns the game is
    // not running.
    return make_error(kGameNotRunning);
}

}  // namespace

Result<game::GameWindowStatus> align_overlay_to_game(const shell::AppHandle& app, bool expanded,
                                                     const GameWindow& game) {
    // Every call here leaves battle-overlay mode, which resets the HUD if it was on.
    turn_battle_overlay(false);
    if (!game) return place_without_game(app, expanded);
    auto main = shell::get_window(app, "main");
    if (main) {
        const double gx = game->x, gy = game->y, gw = game->width, gh = game->height;
        // With the game minimised, the dashboard is centred on the screen instead; in gem mode a
        // minimised game leaves "main" untouched.
        if (expanded && game->is_minimized) {
            (void)shell::set_size(*main, kExpanded);
            (void)shell::center_window(*main);
            ignore_reset(main);
            post_restore_dashboard(*main);
        } else if (!game->is_minimized) {
            shell::LogicalSize size = expanded ? kExpanded : shell::LogicalSize{kGemSize, kGemSize};
            // A game at (100, 50) sized 1280 x 800 centres the dashboard at (100 + 180, 50 + 40) =
            // (280, 90), and puts the gem at (100 + 1280 - 68 - 18, 50 + 800 - 68 - 135) = (1294,
            // 647).
            shell::LogicalPosition position =
                expanded ? shell::LogicalPosition{gx + (gw - kExpanded.width) * 0.5,
                                                  gy + (gh - kExpanded.height) * 0.5}
                         : shell::LogicalPosition{gx + gw - kGemSize - kGemRightOfGame,
                                                  gy + gh - kGemSize - kGemAboveGameBottom};
            (void)shell::set_size(*main, size);
            (void)shell::set_position(*main, position);
            ignore_reset(main);
            if (expanded)
                post_restore_dashboard(*main);
            else
                post_configure_overlay(*main);
        }
    }
    // The given status is answered whether or not "main" exists.
    return *game;
}

Result<game::GameWindowStatus> cover_game_window(const shell::AppHandle& app, const GameWindow& game) {
    // The flag is set before the game check, so it is on even when the game is not running.
    turn_battle_overlay(true);
    if (!game) return make_error(kGameNotRunning);
    auto main = shell::get_window(app, "main");
    if (!main) return *game;
    if (game->is_minimized) {
        (void)shell::hide(*main);
        return *game;
    }
    auto inner = shell::inner_size(*main);
    auto outer = shell::outer_position(*main);
    // The shell answers logical units: pixels already divided by the scale.
    bool resize = !inner.ok() || std::abs(inner->width - game->width) > kTolerance ||
                  std::abs(inner->height - game->height) > kTolerance;
    // Size and position are checked separately, so a window that is in place but the wrong size is
    // only resized.
    bool move =
        !outer.ok() || std::abs(outer->x - game->x) > kTolerance || std::abs(outer->y - game->y) > kTolerance;
    if (resize) (void)shell::set_size(*main, shell::LogicalSize{double(game->width), double(game->height)});
    if (move) (void)shell::set_position(*main, shell::LogicalPosition{double(game->x), double(game->y)});
    (void)shell::post_to_main(app, [window = *main] { configure_overlay_panel(window); });
    // The panel is reconfigured through the main loop on every call, moved or not; the status is
    // answered without waiting for that.
    return *game;
}

Result<game::GameWindowStatus> align_overlay_deck_selection(const shell::AppHandle& app,
                                                            const GameWindow& game,
                                                            const tracker::SelectedDeckState& selection) {
    // Both flags must hold. In every other case "main" is hidden and the status is answered, or
    // the not-running status when there is no game, never an error.
    if (selection.in_deck_selection && selection.game_focused) return cover_game_window(app, game);
    hide_overlay(app);
    return game.value_or(game::not_running_status());
}

Result<game::GameWindowStatus> align_overlay_battle_docked(const shell::AppHandle& app,
                                                           const std::string& side, const GameWindow& game) {
    if (!game) return make_error(kGameNotRunning);
    auto main = shell::get_window(app, "main");
    if (main && !game->is_minimized) {
        // A 1280-wide game at x 100 puts the right strip at 100 + 1280 - 250 = 1130.
        double x = side == "left" ? game->x : game->x + game->width - kDockWidth;
        (void)shell::set_size(*main, shell::LogicalSize{kDockWidth, double(game->height)});
        (void)shell::set_position(*main, shell::LogicalPosition{x, double(game->y)});
        post_configure_overlay(*main);
    }
    return *game;
}

// Showing reapplies the current window mode rather than any fixed placement.
void show_overlay(const shell::AppHandle& app) { reapply_window_mode(app); }

void hide_overlay(const shell::AppHandle& app) {
    if (auto main = shell::get_window(app, "main")) (void)shell::hide(*main);
}

Result<void> start_drag_window(const shell::AppHandle& app) {
    auto main = shell::get_window(app, "main");
    // A missing window is not an error here.
    if (!main) return success();
    return shell::start_dragging(*main);
}

Result<void> quick_locate(uint32_t scene) {
    if (scene == game::kSceneCollection) return success();
    return make_error(kNotInCollection);
}

}  // namespace tarnwick::overlay
