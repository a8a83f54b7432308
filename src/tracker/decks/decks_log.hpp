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

namespace tarnwick::tracker {

struct LogTime {
    int64_t seconds = 0;      // of the day
    int64_t nanoseconds = 0;  // 0 to 999,999,999

    int64_t total_nanoseconds() const;
};

// "H:MM:SS" or "HH:MM:SS" with an optional "." and one to nine digits of
// fraction; the whole text must match.
std::optional<LogTime> parse_log_time(std::string_view text);

// The deck of the last qualifying block with a valid code, or nothing; every
// failure (no file, a bad line, a bad code) is silent.
std::optional<ActiveDeck> read_decks_log(const std::filesystem::path& power_log_path, std::string_view game_start_time);

// The same reading over the text of a Decks.log, for a given card index.
std::optional<ActiveDeck> read_decks_log_text(std::string_view text, std::string_view game_start_time,
                                              const DbfIndex& dbf_index);

}  // namespace tarnwick::tracker
