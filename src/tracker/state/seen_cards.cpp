/*
 * Derives the local player's seen deck cards from the game state, and deck_conflict compares those
 * sightings, counted per card id, with the known deck.
 */
#include "tracker/state/seen_cards.hpp"

#include <unordered_map>

#include "tracker/state/tag_names.hpp"

namespace tarnwick::tracker {

std::vector<std::string> seen_deck_cards(const GameState& state) {
    // Any value other than 2, including 0, selects player 1.
    const int32_t player = state.local_player == 2 ? 2 : 1;
    std::vector<std::string> seen;
    // Once starting-deck entities are recorded, only those are judged and the entity scan below is
    // never used.
    if (!state.starting_deck_entities.empty()) {
        // A recorded starting-deck card counts once it has left the deck: it
        // changed hands, zone or identity.
        for (const auto& [id, record] : state.starting_deck_entities) {
            if (record.controller != player || record.card_id.empty()) continue;
            auto entity = state.entities.find(id);
            // A recorded entity that is no longer in the map counts as unseen.
            if (entity == state.entities.end()) continue;
            const Entity& e = entity->second;
            if (e.controller != record.controller || e.zone != zone_names::kDeck ||
                e.card_id != record.card_id)
                seen.push_back(record.card_id);
        }
        return seen;
    }
    for (const auto& [id, e] : state.entities) {
        // The fallback keeps the player's entities outside the deck that have no creator. It drops
        // coins, ids starting with "player", enchantments, hero powers and heroes.
        if (e.controller != player || e.zone == zone_names::kDeck || e.creator) continue;
        if (e.card_id.empty() || is_coin_card(e.card_id) || e.card_id.starts_with("player")) continue;
        if (e.card_type == card_type_names::kEnchantment || e.card_type == card_type_names::kHeroPower ||
            e.card_type == card_type_names::kHero)
            continue;
        seen.push_back(e.card_id);
    }
    return seen;
}

bool deck_conflict(const GameState& state) {
    if (state.known_deck_cards.empty() || !state.in_match) return false;
    std::unordered_map<std::string, int64_t> counts;
    // For example, sightings {X, X} against a deck holding X once give count 2 > 1, so the result
    // is true.
    for (std::string& card : seen_deck_cards(state)) ++counts[std::move(card)];
    for (const auto& [card, count] : counts) {
        auto known = state.known_deck_cards.find(card);
        if (known == state.known_deck_cards.end() || known->second < count) return true;
    }
    return false;
}

}  // namespace tarnwick::tracker
