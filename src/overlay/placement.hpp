// Placing window "main" in the order the pages asked for it, the newest
// placement winning.
//
// A placing command takes a turn on the main loop, where requests arrive in
// the order the pages sent them. Its lookup of the game window then runs on
// the runtime's blocking pool, beside any other lookup and within the
// lookup's time bound (game::look_up_game_window_then: past it, the game
// window's last known place), and hands what it found straight back to the
// main loop. There, "main" is placed only while no later turn has placed it
// already; a placement whose lookup answered after a newer one's is dropped
// and only answered. So a slow lookup holds up no
// placement asked for after it, and a fold asked for just before an unfold
// never undoes the unfold when its lookup answers late.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.hpp"
#include "game/game_window.hpp"
#include "game/window_lookup.hpp"
#include "overlay/alignment.hpp"
#include "shell/shell.hpp"

namespace tarnwick::overlay {

// What a placing command does on the main loop with the game window it was
// given, and what it answers.
using PlaceWith = std::function<Result<game::GameWindowStatus>(const GameWindow& game)>;

struct Placement {
    PlaceWith place;
    // The answer when a later turn has placed "main" already: what `place`
    // would answer for that game window, with "main" left as it is.
    PlaceWith answer_only;
};

// The game window's status, or the error kGameNotRunning without one: the
// answer of most placing commands.
Result<game::GameWindowStatus> status_or_not_running(const GameWindow& game);

// On the main loop, as the request arrives: takes the request's turn, looks
// the game window up on the blocking pool (with `lookups`), then places
// "main" on the main loop unless a later turn has, and answers the request
// once with the status as JSON or the error text. Returns at once.
void place_in_turn(const shell::AppHandle& app, const shell::Responder& reply, Placement placement,
                   const std::shared_ptr<game::WindowLookups>& lookups = game::program_window_lookups());

}  // namespace tarnwick::overlay
