/*
 * Builds one side's card-pool context from the game state, only reading it. The helpers each make
 * one piece: sorted, de-duplicated card-id lists per zone, the running minion lists filtered by
 * controller, and per-card cost lists per zone. build_summon_context fills the side's fields
 * first, then the other side's zones and the six cost maps, and last reads counts and the player
 * entity's resource tags. A side's hidden cards carry no ids, so its zone lists hold only the
 * cards whose ids are known.
 */
#include "tracker/snapshot/summon_context.hpp"

#include <algorithm>

#include "tracker/snapshot/entity_reads.hpp"
#include "tracker/state/tag_names.hpp"

namespace tarnwick::tracker {
namespace {

// This filter applies only to the zone lists; cost_map and the damaged list use their own tests.
bool left_out_of_zone_lists(const Entity& e) {
    return e.card_id.empty() || e.card_type == card_type_names::kEnchantment ||
           e.card_type == card_type_names::kHeroPower || e.card_type == card_type_names::kHero;
}

// Sorting first is what lets std::unique drop every duplicate, since it only removes adjacent
// equals: {"B","A","B"} becomes {"A","B"}.
void sort_unique(std::vector<std::string>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::vector<std::string> zone_list(const GameState& state, int32_t side, std::string_view zone) {
    std::vector<std::string> ids;
    for (const auto& [id, e] : state.entities) {
        if (e.controller == side && e.zone == zone && !left_out_of_zone_lists(e)) ids.push_back(e.card_id);
    }
    sort_unique(ids);
    return ids;
}

// The running lists may hold one entry per dead or discarded copy, so the same id can appear many
// times; the result keeps it once.
std::vector<std::string> minion_list(const std::vector<ControlledCard>& list, int32_t side) {
    std::vector<std::string> ids;
    for (const ControlledCard& listed : list) {
        if (listed.controller == side) ids.push_back(listed.card_id);
    }
    sort_unique(ids);
    return ids;
}

// For each card id in the zone, the distinct costs of its copies in ascending order. The cost is
// the COST tag through clamp_u32 when the entity has one, else the card data's cost, and a copy
// with neither is skipped. Example: copies tagged 3, 1 and 3 give {1, 3}.
ContextCostMap cost_map(const GameState& state, const CardView& cards, int32_t side, std::string_view zone) {
    ContextCostMap costs;
    for (const auto& [id, e] : state.entities) {
        if (e.controller != side || e.zone != zone || e.card_id.empty()) continue;
        uint32_t cost = 0;
        if (auto tagged = find_tag(e, tag::kCost)) {
            cost = clamp_u32(*tagged);
        } else if (const card_db::RawCardMeta* meta = cards.find(e.card_id)) {
            cost = meta->cost;
        } else {
            continue;
        }
        costs[e.card_id].push_back(cost);
    }
    for (auto& [card_id, values] : costs) {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    }
    return costs;
}

// Null for a side other than the local player's when nothing of it is known
// (its hidden cards carry no ids).
ContextCardIds known_or_null(std::vector<std::string> ids, bool side_is_local) {
    // An empty list for the local side stays an empty list: its cards are known, so the zone
    // really is empty.
    if (ids.empty() && !side_is_local) return std::nullopt;
    return ids;
}

}  // namespace

SummonPoolContext build_summon_context(const GameState& state, const CardView& cards, int32_t side,
                                       const std::string& hero_class,
                                       const std::vector<TrackedCard>* deck_cards) {
    SummonPoolContext context;
    // A local_player of 0 means the local player is not known yet; the default record goes back
    // unfilled.
    if (state.local_player == 0) return context;

    const bool own_is_local = side == state.local_player;
    // For the local side the other side is 1 when local is 2, else 2; for any other side it is the
    // local player. Example: local 1 and side 1 give other 2; side 2 gives other 1.
    const int32_t other = own_is_local ? (state.local_player == 2 ? 1 : 2) : state.local_player;
    const bool other_is_local = other == state.local_player;

    context.hero_class = hero_class;
    // With the finished deck list, every card with at least one copy left goes in, in that list's
    // order, without sort_unique.
    if (deck_cards) {
        std::vector<std::string> deck;
        for (const TrackedCard& card : *deck_cards) {
            if (card.count >= 1) deck.push_back(card.card_id);
        }
        context.deck = std::move(deck);
    } else {
        context.deck = known_or_null(zone_list(state, side, zone_names::kDeck), own_is_local);
    }
    context.hand = known_or_null(zone_list(state, side, zone_names::kHand), own_is_local);
    context.dead = minion_list(state.dead_minions, side);
    context.dead_this_turn = minion_list(state.dead_minions_this_turn, side);
    context.discarded = minion_list(state.discarded_minions, side);
    context.played_created = minion_list(state.played_created_minions, side);
    context.board = zone_list(state, side, zone_names::kPlay);

    // Minions of the side in play with a DAMAGE tag above zero, each card id once.
    std::vector<std::string> damaged;
    for (const auto& [id, e] : state.entities) {
        if (e.controller == side && e.zone == zone_names::kPlay && e.card_type == card_type_names::kMinion &&
            !e.card_id.empty() && tag_or_zero(e, tag::kDamage) > 0)
            damaged.push_back(e.card_id);
    }
    sort_unique(damaged);
    context.damaged_board = std::move(damaged);

    context.opponent_hand = known_or_null(zone_list(state, other, zone_names::kHand), other_is_local);
    context.opponent_deck = known_or_null(zone_list(state, other, zone_names::kDeck), other_is_local);
    context.opponent_board = zone_list(state, other, zone_names::kPlay);
    // Of the running lists, only the dead minions are read for the other side.
    context.opponent_dead = minion_list(state.dead_minions, other);

    context.hand_costs = cost_map(state, cards, side, zone_names::kHand);
    context.deck_costs = cost_map(state, cards, side, zone_names::kDeck);
    context.board_costs = cost_map(state, cards, side, zone_names::kPlay);
    context.opponent_hand_costs = cost_map(state, cards, other, zone_names::kHand);
    context.opponent_deck_costs = cost_map(state, cards, other, zone_names::kDeck);
    context.opponent_board_costs = cost_map(state, cards, other, zone_names::kPlay);

    // hand_size counts every hand entity of the side, hidden ones included, unlike the hand list.
    // The weapon is the first found in map order.
    uint32_t hand_size = 0;
    const Entity* weapon = nullptr;
    for (const auto& [id, e] : state.entities) {
        if (e.controller != side) continue;
        if (e.zone == zone_names::kHand) ++hand_size;
        if (!weapon && e.zone == zone_names::kPlay && e.card_type == card_type_names::kWeapon) weapon = &e;
    }
    context.hand_size = hand_size;
    context.weapon_attack = weapon ? clamp_u32(tag_or_zero(*weapon, tag::kAtk)) : 0;

    const Entity* player_entity = nullptr;
    if (auto player = state.players.find(side); player != state.players.end()) {
        if (auto found = state.entities.find(player->second.entity_id); found != state.entities.end())
            player_entity = &found->second;
    }
    if (player_entity) {
        if (auto resources = find_tag(*player_entity, tag::kResources)) {
            // Negative RESOURCES count as 0 before the rest: RESOURCES 5, RESOURCES_USED 3 and
            // TEMP_RESOURCES 1 give 3, then clamp_u32. Without RESOURCES, mana keeps its default.
            const int64_t mana = std::max<int64_t>(*resources, 0) -
                                 tag_or_zero(*player_entity, tag::kResourcesUsed) +
                                 tag_or_zero(*player_entity, tag::kTempResources);
            context.mana = clamp_u32(mana);
        }
        if (auto corpses = find_tag(*player_entity, tag::kCorpses)) context.corpses = clamp_u32(*corpses);
        if (auto spellpower = find_tag(*player_entity, tag::kSpellpower))
            context.spell_damage = clamp_u32(*spellpower);
    }
    // The Player record names no hero entity, so the side's armour stays
    // unknown (null) here; the hero's armour is in the side's HeroSummary.
    return context;
}

}  // namespace tarnwick::tracker
