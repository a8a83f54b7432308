/*
 * Adapts the command table's calls to the overlay's functions. The four alignment commands hand
 * place_in_turn a pair: a placement that moves "main" for the found game window, and a function
 * that chooses the status to answer; they reply later through request.reply instead of returning.
 * The remaining commands act at once and answer null, or pass up an error through TRY.
 */
#include "overlay/overlay_commands.hpp"

#include <utility>

#include "game/scene.hpp"
#include "overlay/alignment.hpp"
#include "overlay/placement.hpp"
#include "tracker/decks/selected_deck.hpp"
#include "tracker/log_watcher/power_log.hpp"

namespace tarnwick::overlay {

void align_overlay_to_game_command(const shell::CommandRequest& request, const shell::AppHandle& app,
                                   bool expanded) {
    // app and expanded are copied into the placement, which runs after this call has returned.
    place_in_turn(
        app, request.reply,
        {[app, expanded](const GameWindow& game) { return align_overlay_to_game(app, expanded, game); },
         status_or_not_running});
}

void align_overlay_battle_command(const shell::CommandRequest& request, const shell::AppHandle& app) {
    place_in_turn(
        app, request.reply,
        {[app](const GameWindow& game) { return cover_game_window(app, game); }, status_or_not_running});
}

void align_overlay_deck_selection_command(const shell::CommandRequest& request, const shell::AppHandle& app) {
    // The deck picker's state is read as "main" is placed, after the lookup.
    place_in_turn(app, request.reply,
                  {[app](const GameWindow& game) {
                       // The state is read when the placement runs, not when the command arrives.
                       return align_overlay_deck_selection(app, game, tracker::fresh_selected_deck_state());
                   },
                   [](const GameWindow& game) -> Result<game::GameWindowStatus> {
                       // Outside a focused deck picker the answer is the found window's status, or
                       // the not-running status when no window was found.
                       auto selection = tracker::fresh_selected_deck_state();
                       if (selection.in_deck_selection && selection.game_focused)
                           return status_or_not_running(game);
                       return game.value_or(game::not_running_status());
                   }});
}

void align_overlay_battle_docked_command(const shell::CommandRequest& request, const shell::AppHandle& app,
                                         std::string side) {
    // side is moved nowhere; the lambda keeps its own copy for the later placement.
    place_in_turn(
        app, request.reply,
        {[app, side](const GameWindow& game) { return align_overlay_battle_docked(app, side, game); },
         status_or_not_running});
}

Result<Json> align_overlay_battle_debug_command(const shell::CommandRequest&, const shell::AppHandle&) {
    // Fails for every request, whatever the app state.
    return make_error("调试模式在正式版本中已完全禁用");
}

Result<Json> show_overlay_command(const shell::CommandRequest&, const shell::AppHandle& app) {
    show_overlay(app);
    return Json(nullptr);
}

Result<Json> hide_overlay_command(const shell::CommandRequest&, const shell::AppHandle& app) {
    hide_overlay(app);
    return Json(nullptr);
}

Result<Json> start_drag_window_command(const shell::CommandRequest&, const shell::AppHandle& app) {
    // A failure of start_drag_window is returned as this command's error.
    TRY(start_drag_window(app));
    return Json(nullptr);
}

Result<Json> set_battle_overlay_active_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                               bool active) {
    // This also resets drag, click-through and rectangles.
    set_battle_overlay_active(app, active);
    return Json(nullptr);
}

Result<Json> set_native_cursor_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                       std::string cursor_type) {
    set_native_cursor(app, cursor_type);
    return Json(nullptr);
}

Result<Json> set_overlay_click_through_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                               bool click_through) {
    set_overlay_click_through(app, click_through);
    return Json(nullptr);
}

Result<Json> set_overlay_drag_active_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                             bool active) {
    set_overlay_drag_active(app, active);
    return Json(nullptr);
}

Result<Json> update_hud_interactive_rects_command(const shell::CommandRequest&,
                                                  std::vector<HudPanelRect> rects,
                                                  std::optional<double> scale) {
    // An absent or out-of-range scale leaves the stored one.
    update_hud_interactive_rects(std::move(rects), scale);
    return Json(nullptr);
}

Result<Json> quick_locate_command(const shell::CommandRequest&, std::monostate, std::string,
                                  std::optional<std::string>) {
    // The card name and id go unused; errors from scene detection or quick_locate are passed up.
    TRY(quick_locate(game::detect_game_scene(tracker::candidate_log_dirs())));
    return Json(nullptr);
}

}  // namespace tarnwick::overlay
