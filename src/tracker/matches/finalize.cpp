/*
 * Turns a finished game's GameState into one MatchRecord and leaves it in state.pending_match,
 * guarded by match_finalized so each game yields a record once. The record's id is the hashed id
 * when the log path and game start time are known, else the short id. Class names, mulligan items
 * and deck cards are read through the snapshot helpers and the current card view, so they match
 * what the live view showed.
 */
#include "tracker/matches/finalize.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "tracker/snapshot/card_lists.hpp"
#include "tracker/snapshot/heroes.hpp"
#include "tracker/state/card_ids.hpp"
#include "tracker/state/seen_cards.hpp"

namespace tarnwick::tracker {
namespace {

std::vector<MulliganRecordItem> mulligan_items(const GameState& state) {
    std::vector<MulliganRecordItem> items;
    // Once the mulligan is done, the offer is reported in its own order with each card's keep
    // choice.
    if (state.mulligan_done) {
        for (const MulliganOfferedCard& offered : state.mulligan_offer)
            items.push_back({offered.card_id, offered.is_kept});
        return items;
    }
    // Before the mulligan is done: the opening hand as the live view shows it,
    // in hand order.
    const CardView cards = current_card_view();
    std::vector<OfferedCardEntry> offered;
    // Hand ids with no entry in the live view are dropped.
    for (int32_t id : state.starting_hand) {
        if (auto entry = offered_card_entry(state, cards, id)) offered.push_back(std::move(*entry));
    }
    // The stable sort keeps starting_hand order among cards sharing a zone position.
    std::stable_sort(offered.begin(), offered.end(),
                     [](const OfferedCardEntry& a, const OfferedCardEntry& b) {
                         return a.zone_position < b.zone_position;
                     });
    for (OfferedCardEntry& o : offered) items.push_back({std::move(o.card.card_id), o.card.is_kept});
    return items;
}

// A side's class as the snapshot names it; never empty.
std::string side_class(const GameState& state, int32_t side) {
    std::string name = hero_class_and_power(state, side, hero_summary(state.entities, side));
    return name.empty() ? kUnknownClass : name;
}

}  // namespace

std::string short_match_id(const GameState& state, uint64_t now_seconds) {
    std::string middle;
    if (state.last_log_time.empty()) {
        middle = std::to_string(now_seconds);
    } else {
        // Example: last_log_time "12:34:56.789" at turn 7 gives "m_123456.789_7".
        for (char ch : state.last_log_time) {
            if (ch != ':') middle += ch;
        }
    }
    return "m_" + middle + "_" + std::to_string(state.turn);
}

std::string hashed_match_id(const GameState& state) {
    return "m_" + sha256_hex(state.log_path + "|" + state.game_start_time + "|" +
                             std::to_string(state.local_player));
}

std::vector<MatchDeckCard> match_deck_cards(const GameState& state) {
    std::map<std::string, int32_t> copies;  // ordered by card id bytes
    // A known deck list wins outright; only without one are the local player's starting-deck
    // entities counted by card id.
    if (!state.known_deck_cards.empty()) {
        copies.insert(state.known_deck_cards.begin(), state.known_deck_cards.end());
    } else {
        for (const auto& [id, record] : state.starting_deck_entities) {
            if (record.controller == state.local_player && !record.card_id.empty()) ++copies[record.card_id];
        }
    }
    const CardView view = current_card_view();
    std::vector<MatchDeckCard> cards;
    for (const auto& [card_id, count] : copies) {
        // Non-positive counts, coin cards and hero cards never reach the record.
        if (count <= 0 || card_id.find(card_ids::kCoinMarker) != std::string::npos ||
            card_id == card_ids::kTheCoin || card_id.starts_with("HERO_"))
            continue;
        CardEntry entry = card_entry(state, view, card_id);
        cards.push_back({card_id, std::move(entry.name), std::move(entry.name_en), entry.cost,
                         std::move(entry.rarity), count});
    }
    return cards;
}

MatchRecord clone_match_record(const MatchRecord& record) { return record; }

void finalize_match(GameState& state) {
    // An early return here leaves any pending record and the finalized flag untouched.
    if (!state.result || state.local_player == 0 || state.match_finalized) return;
    const int32_t local = state.local_player;
    // Sides are 1 and 2; any local value other than 2 makes side 2 the opponent.
    const int32_t opponent = local == 2 ? 1 : 2;
    // A clock reading before the epoch is clamped to 0 rather than wrapping as unsigned.
    const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, unix_time_seconds()));

    MatchRecord r;
    const std::string short_id = short_match_id(state, now);
    r.id = !state.log_path.empty() && !state.game_start_time.empty() ? hashed_match_id(state) : short_id;
    // The short id is kept as legacy_id only when the hashed id replaced it.
    if (short_id != r.id) r.legacy_id = short_id;
    r.format = state.format.empty() ? "FT_UNKNOWN" : state.format;
    r.match_type = state.game_type;
    r.player_class = side_class(state, local);
    r.opponent_class = side_class(state, opponent);
    r.result = *state.result;
    r.turns = static_cast<uint32_t>(std::max<int32_t>(0, state.turn));
    r.created_at = now;
    r.mulligan_cards = mulligan_items(state);
    r.player_rank = state.player_rank;
    r.opponent_rank = state.opponent_rank;
    r.deck_name = state.known_deck_name;
    // Built from starting-deck entities alone, a list is never marked complete.
    r.deck_complete = !state.known_deck_cards.empty() && !deck_conflict(state);
    r.deck_cards = match_deck_cards(state);
    r.synced = false;
    r.telemetry_version = 0;
    state.pending_match = std::move(r);
    state.match_finalized = true;
}

}  // namespace tarnwick::tracker
