// The snapshot's JSON text: compact, every key written in a fixed order,
// absent values as null, cost maps with their keys in byte order. One writer
// per record, each appending into one growing buffer without a document tree.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tracker/snapshot/records.hpp"

namespace tarnwick::tracker {

std::string serialize_snapshot(const TrackerSnapshot& snapshot);
// Appends into `out`, which the caller may reuse between snapshots.
void append_snapshot(std::string& out, const TrackerSnapshot& snapshot);

void append_hero_summary(std::string& out, const HeroSummary& hero);
void append_board_minion(std::string& out, const BoardMinion& minion);
void append_board_damage(std::string& out, const BoardDamage& damage);
void append_tracked_card(std::string& out, const TrackedCard& card);
void append_deck_progress(std::string& out, const DeckProgress& deck);
void append_opponent_hand_card(std::string& out, const OpponentHandCard& card);
void append_player_hand_card(std::string& out, const PlayerHandCard& card);
void append_mulligan_state(std::string& out, const MulliganState& state);
void append_offered_card(std::string& out, const MulliganOfferedCard& card);
void append_summon_context(std::string& out, const SummonPoolContext& context);
std::string serialize_summon_context(const SummonPoolContext& context);

// The same text as a JSON value, for the shell's event and command answers.
nlohmann::ordered_json snapshot_json(const TrackerSnapshot& snapshot);

}  // namespace tarnwick::tracker
