// The deck picked on one of the game's deck-selection screens, as the
// hand-hover observer reports it: one process-wide slot with the time of its
// last update, every change announced as "hs-selected-deck-update", and a
// reading that treats a state more than 3 s old as empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "tracker/decks/deck_records.hpp"
#include "tracker/snapshot/records.hpp"

namespace tarnwick::tracker {

struct SelectedDeck {
    std::string id;
    std::string name;
    std::string hero_class;
    std::string format;  // "WILD" or "STANDARD"
    std::vector<TrackedCard> cards;

    bool operator==(const SelectedDeck&) const = default;
};

struct SelectedDeckState {
    bool in_deck_selection = false;
    bool game_focused = false;
    std::optional<SelectedDeck> deck;

    bool operator==(const SelectedDeckState&) const = default;
};

// Sends one event to every window; the shell's emitter in the program. The
// payload is the state's JSON text as serialize_selected_deck_state writes it.
using SelectedDeckEmit = std::function<void(std::string_view event, shell::JsonText payload)>;

// Stores the state one observation describes and emits it when it changed.
void update_selected_deck(const SelectedDeckEmit& emit, int32_t scene_mode, bool game_focused,
                          std::string_view format, const std::optional<ActiveDeck>& deck);

// The same, announced to every window through the shell.
void update_selected_deck(const shell::AppHandle& app, int32_t scene_mode, bool game_focused,
                          std::string_view format, const std::optional<ActiveDeck>& deck);

// The stored state when it is at most 3 s old, else the empty state.
SelectedDeckState fresh_selected_deck_state();
SelectedDeckState fresh_selected_deck_state_at(std::chrono::steady_clock::time_point now);

// The compact JSON text of a state, written once: the event's payload and the
// command's answer as they go to the pages.
std::string serialize_selected_deck_state(const SelectedDeckState& state);
// The answer of get_selected_deck_state: the fresh state's text.
shell::JsonText get_selected_deck_state();

bool same_tracked_cards(const std::vector<TrackedCard>& a, const std::vector<TrackedCard>& b);

// Tests: forget the slot, as at start-up.
void reset_selected_deck_slot_for_test();

}  // namespace tarnwick::tracker
