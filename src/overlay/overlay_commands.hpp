// Window "main" over the game, as the command table calls it: the alignment
// commands, the overlay's visibility and drag, the HUD's click-through,
// cursor and interactive rectangles, and the quick locate.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "overlay/hud_state.hpp"
#include "shell/shell.hpp"

namespace tarnwick::overlay {

// The alignment commands run on the main loop, where each takes its turn,
// and answer later: their game lookup (pgrep and the X server's window list)
// runs on the blocking pool, and "main" is placed back on the main loop
// unless a placement asked for later came first (overlay/placement.hpp).
// Each answers the game window's status.
void align_overlay_to_game_command(const shell::CommandRequest& request, const shell::AppHandle& app,
                                   bool expanded);
void align_overlay_battle_command(const shell::CommandRequest& request, const shell::AppHandle& app);
void align_overlay_deck_selection_command(const shell::CommandRequest& request, const shell::AppHandle& app);
void align_overlay_battle_docked_command(const shell::CommandRequest& request, const shell::AppHandle& app,
                                         std::string side);
// Always refused: the debug alignment is not part of a release build.
Result<Json> align_overlay_battle_debug_command(const shell::CommandRequest& request,
                                                const shell::AppHandle& app);

// The rest answer null.
Result<Json> show_overlay_command(const shell::CommandRequest& request, const shell::AppHandle& app);
Result<Json> hide_overlay_command(const shell::CommandRequest& request, const shell::AppHandle& app);
Result<Json> start_drag_window_command(const shell::CommandRequest& request, const shell::AppHandle& app);
Result<Json> set_battle_overlay_active_command(const shell::CommandRequest& request,
                                               const shell::AppHandle& app, bool active);
Result<Json> set_native_cursor_command(const shell::CommandRequest& request, const shell::AppHandle& app,
                                       std::string cursor_type);
Result<Json> set_overlay_click_through_command(const shell::CommandRequest& request,
                                               const shell::AppHandle& app, bool click_through);
Result<Json> set_overlay_drag_active_command(const shell::CommandRequest& request,
                                             const shell::AppHandle& app, bool active);
Result<Json> update_hud_interactive_rects_command(const shell::CommandRequest& request,
                                                  std::vector<HudPanelRect> rects,
                                                  std::optional<double> scale);
// The command asks for the application state (its only use of it) and names
// a card it does not need: the game's scene, read from the tracker's log
// folders, decides.
Result<Json> quick_locate_command(const shell::CommandRequest& request, std::monostate app_state,
                                  std::string card_name, std::optional<std::string> card_id);

}  // namespace tarnwick::overlay
