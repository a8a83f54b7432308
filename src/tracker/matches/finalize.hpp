// Finishing a match: what the game state knows about a game that has just
// ended becomes one MatchRecord, left in GameState.pending_match for the log
// watcher or the import of past matches to save. Nothing here writes a file,
// prints or emits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracker/matches/match_record.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// Builds the record once per game: nothing happens without a result, without
// a known local player, or when the game's record was already built. Replaces
// any record still pending and sets match_finalized.
void finalize_match(GameState& state);

// The local player's deck list: the known deck when there is one, else the
// starting-deck cards, without coins and heroes, sorted by card id.
std::vector<MatchDeckCard> match_deck_cards(const GameState& state);

// "m_" + last_log_time without ":" + "_" + turn; the Unix seconds stand in
// for an empty log time.
std::string short_match_id(const GameState& state, uint64_t now_seconds);

// "m_" + SHA-256 of "<log_path>|<game_start_time>|<local_player>": the same
// for a game followed live and replayed later from the same Power.log.
std::string hashed_match_id(const GameState& state);

// A deep copy (the watcher saves one and hands one to the report thread).
MatchRecord clone_match_record(const MatchRecord& record);

}  // namespace tarnwick::tracker
