// Placing window "main" over or beside the game window and choosing its mode:
// the expanded dashboard centred on the game, the collapsed gem at the game's
// bottom-right corner (or the screen's without a game), the battle HUD that
// covers the game, the deck-selection HUD and a docked strip. Each answers
// the game window's status or a Chinese error text.
//
// Each runs on the main thread with the game window as its caller found it
// (the commands look it up off the main thread, overlay/placement.hpp), so
// the placing rules can be driven with any window.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "game/game_window.hpp"
#include "shell/shell.hpp"
#include "tracker/decks/selected_deck.hpp"

namespace tarnwick::overlay {

inline constexpr const char* kGameNotRunning = "炉石传说未运行";
inline constexpr const char* kNotInCollection =
    "⚠️ "
    "场景检测未通过：请先在炉石传说中进入【我的收藏】界面后再进行定位！";

using GameWindow = std::optional<game::GameWindowStatus>;

// `expanded`: the dashboard, 920 x 720 centred on the game (960 x 760 centred
// on the screen without one); otherwise the 68 x 68 gem in overlay mode.
// Without a game window "main" is placed first, then the error is answered.
Result<game::GameWindowStatus> align_overlay_to_game(const shell::AppHandle& app, bool expanded,
                                                     const GameWindow& game);
// The battle HUD: turns the battle overlay on and lays "main" over the game
// window in overlay mode (hidden while the game is minimised); it moves or
// resizes "main" only when that is more than 2 points off.
Result<game::GameWindowStatus> cover_game_window(const shell::AppHandle& app, const GameWindow& game);
// The HUD over the deck picker while the game shows it and has the focus
// (per `selection`, the selected-deck state of the last 3 s); otherwise
// "main" is hidden.
Result<game::GameWindowStatus> align_overlay_deck_selection(const shell::AppHandle& app,
                                                            const GameWindow& game,
                                                            const tracker::SelectedDeckState& selection);
// A 250-point strip over the game's left edge when `side` is exactly "left",
// else over its right edge.
Result<game::GameWindowStatus> align_overlay_battle_docked(const shell::AppHandle& app,
                                                           const std::string& side, const GameWindow& game);

void show_overlay(const shell::AppHandle& app);
void hide_overlay(const shell::AppHandle& app);
Result<void> start_drag_window(const shell::AppHandle& app);
// Null in the collection screen (scene 5), else the scene error.
Result<void> quick_locate(uint32_t scene);

}  // namespace tarnwick::overlay
