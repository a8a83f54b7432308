/*
 * Rewrites the card-derived text of the live game from one snapshot of the current card data.
 * Entity names are updated first. The ids of every entity, name-cache entry and known deck card
 * are then gathered, and each id is looked up once to fill the name, English name, cost and rarity
 * caches. Finally the offered mulligan cards get their texts.
 */
#include "tracker/state/name_refresh.hpp"

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "card_data/store.hpp"

namespace tarnwick::tracker {

void refresh_card_names(GameState& state) {
    // Holding the shared_ptr keeps this snapshot alive for the whole pass.
    const std::shared_ptr<const card_data::CardDataState> data = card_data::current_card_data();
    if (!data || !data->metadata || data->metadata->empty()) return;
    const card_data::CardMetadata& cards = *data->metadata;

    std::unordered_set<std::string> ids;
    for (auto& [id, entity] : state.entities) {
        if (entity.card_id.empty()) continue;
        ids.insert(entity.card_id);
        if (auto found = cards.find(entity.card_id); found != cards.end()) entity.name = found->second.name;
    }
    // Ids missing from the new data are skipped further down, so their cached entries keep their
    // old values.
    for (const auto& [card_id, name] : state.card_names) ids.insert(card_id);
    for (const auto& [card_id, copies] : state.known_deck_cards) ids.insert(card_id);

    for (const std::string& card_id : ids) {
        auto found = cards.find(card_id);
        if (found == cards.end()) continue;
        const card_db::RawCardMeta& meta = found->second;
        state.card_names[card_id] = meta.name;
        state.card_names_en[card_id] = meta.english_name;
        // Costs are 32-bit in the state; a record's larger cost saturates.
        state.card_costs[card_id] = static_cast<int32_t>(std::min<uint32_t>(meta.cost, INT32_MAX));
        state.card_rarities[card_id] = meta.rarity;
    }
    for (MulliganOfferedCard& offered : state.mulligan_offer) {
        auto found = cards.find(offered.card_id);
        if (found == cards.end()) continue;
        offered.card_name = found->second.name;
        offered.card_name_en = found->second.english_name;
    }
}

}  // namespace tarnwick::tracker
