// The game's Decks.log, beside the Power.log the tracker follows: the block
// that opens with "Finding Game With Deck:" at, or up to twelve hours
// before, the game's start names the deck the player queued with (its name,
// id and deck code). Read from its start on every deck-matcher run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tracker/decks/deck_codes.hpp"
#include "tracker/decks/deck_records.hpp"
#include "tracker/parser/log_time.hpp"

namespace tarnwick::tracker {

// The deck of the last qualifying block with a valid code, or nothing; every
// failure (no file, a bad line, a bad code) is silent.
std::optional<ActiveDeck> read_decks_log(const std::filesystem::path& power_log_path,
                                         std::string_view game_start_time);

// The same reading over the text of a Decks.log, for a given card index.
std::optional<ActiveDeck> read_decks_log_text(std::string_view text, std::string_view game_start_time,
                                              const DbfIndex& dbf_index);

}  // namespace tarnwick::tracker
