// The card entries of the snapshot's lists: a card id's name, English name,
// cost and rarity (card data first, the game state's per-card caches when the
// card data does not know it), the name shown for an entity, and the records
// of hand cards and offered mulligan cards. A look-up that misses the card
// data raises the card-data refresh request; none of these fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "card_data/store.hpp"
#include "tracker/snapshot/records.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// The card data one snapshot reads, taken once so every look-up sees the same
// data without copying records.
struct CardView {
    std::shared_ptr<const card_data::CardDataState> data;

    const card_db::RawCardMeta* find(std::string_view card_id) const;
    // find(), raising the refresh request on a miss with a non-empty id.
    const card_db::RawCardMeta* find_or_request(std::string_view card_id) const;
};

CardView current_card_view();

struct CardEntry {
    std::string name;
    std::optional<std::string> name_en;
    int32_t cost = 0;
    std::string rarity;
};

CardEntry card_entry(const GameState& state, const CardView& cards, const std::string& card_id);
// A TrackedCard with the card entry's texts and both counts set to `count`.
TrackedCard tracked_card(const GameState& state, const CardView& cards, const std::string& card_id,
                         int32_t count);

std::string entity_display_name(const Entity& entity,
                                const std::unordered_map<std::string, std::string>& card_names,
                                const CardView& cards);

PlayerHandCard player_hand_card(const GameState& state, const CardView& cards, const Entity& entity);
OpponentHandCard opponent_hand_card(const GameState& state, const CardView& cards, const Entity& entity);

struct OfferedCardEntry {
    MulliganOfferedCard card;
    int32_t zone_position = 0;
};
// One card of the live mulligan offer; nothing when no entity has the id.
std::optional<OfferedCardEntry> offered_card_entry(const GameState& state, const CardView& cards,
                                                   int32_t entity_id);

}  // namespace tarnwick::tracker
