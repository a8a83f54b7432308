// One side's match context as the tracker writes it into every snapshot and
// the front end hands back with get_card_pool: the card ids the tracker knows
// per zone, the current costs per zone, the hero's class and a few counts.
// A plain record, shared by the tracker that fills it and the card-pool query
// that reads it; an absent list (the tracker could not fill it) differs from
// an empty one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::card_pool {

using CardIds = std::optional<std::vector<std::string>>;
// Card id -> the costs seen for that card in one zone; ordered by card id.
using CostMap = std::map<std::string, std::vector<uint32_t>>;

// Fields in declaration order: the order of the tracker's keys and of the
// array form.
struct SummonPoolContext {
    CardIds deck;
    CardIds hand;
    CardIds dead;
    CardIds dead_this_turn;
    CardIds discarded;
    CardIds board;
    CardIds damaged_board;
    CardIds opponent_hand;
    CardIds opponent_deck;
    CardIds opponent_board;
    CardIds opponent_dead;
    CardIds played_created;
    CostMap hand_costs;
    CostMap deck_costs;
    CostMap board_costs;
    CostMap opponent_hand_costs;
    CostMap opponent_deck_costs;
    CostMap opponent_board_costs;
    std::string hero_class;
    std::optional<uint32_t> hand_size;
    std::optional<uint32_t> armor;
    std::optional<uint32_t> weapon_attack;
    std::optional<uint32_t> mana;
    std::optional<uint32_t> corpses;
    std::optional<uint32_t> spell_damage;

    bool operator==(const SummonPoolContext&) const = default;
};

}  // namespace tarnwick::card_pool
