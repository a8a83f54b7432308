#include "card_pool/summon_context.hpp"

#include <limits>
#include <string_view>

#include "json/messages.hpp"

namespace tarnwick::card_pool {
namespace {

using Json = nlohmann::ordered_json;

Result<uint32_t> read_u32(const Json& value) {
    const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
    if (value.is_number_integer() && !negative) {
        if (value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return invalid_value(value, "u32");
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) return invalid_value(value, "u32");  // negative
    return invalid_type(value, "u32");  // fractions and exponents parse as floating point
}

Result<CardIds> read_card_ids(const Json& value) {
    if (value.is_null()) return CardIds();
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> ids;
    ids.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string()) return invalid_type(element, "a string");
        ids.push_back(element.get<std::string>());
    }
    return CardIds(std::move(ids));
}

Result<std::optional<uint32_t>> read_count(const Json& value) {
    if (value.is_null()) return std::optional<uint32_t>();
    return std::optional<uint32_t>(TRY(read_u32(value)));
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// One field by its index in declaration order.
Result<void> read_field(size_t index, const Json& value, SummonPoolContext& out) {
    CardIds* lists[] = {&out.deck,          &out.hand,           &out.dead,           &out.dead_this_turn,
                        &out.discarded,     &out.board,          &out.damaged_board,  &out.opponent_hand,
                        &out.opponent_deck, &out.opponent_board, &out.opponent_dead,  &out.played_created};
    CostMap* maps[] = {&out.hand_costs,          &out.deck_costs,          &out.board_costs,
                       &out.opponent_hand_costs, &out.opponent_deck_costs, &out.opponent_board_costs};
    std::optional<uint32_t>* counts[] = {&out.hand_size, &out.armor,   &out.weapon_attack,
                                         &out.mana,      &out.corpses, &out.spell_damage};
    constexpr size_t kLists = std::size(lists);
    constexpr size_t kMaps = std::size(maps);
    constexpr size_t kHeroClass = kLists + kMaps;
    if (index < kLists) {
        *lists[index] = TRY(read_card_ids(value));
    } else if (index < kHeroClass) {
        *maps[index - kLists] = TRY(read_cost_map(value));
    } else if (index == kHeroClass) {
        out.hero_class = TRY(read_text(value));
    } else {
        *counts[index - kHeroClass - 1] = TRY(read_count(value));
    }
    return success();
}

constexpr std::string_view kFieldNames[kSummonPoolContextFields] = {
    "deck",          "hand",          "dead",          "dead_this_turn",      "discarded",
    "board",         "damaged_board", "opponent_hand", "opponent_deck",       "opponent_board",
    "opponent_dead", "played_created", "hand_costs",   "deck_costs",          "board_costs",
    "opponent_hand_costs", "opponent_deck_costs", "opponent_board_costs", "hero_class", "hand_size",
    "armor",         "weapon_attack", "mana",          "corpses",             "spell_damage",
};

}  // namespace

Result<CostMap> read_cost_map(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "a map");
    CostMap out;
    for (const auto& [card_id, costs] : value.items()) {
        if (!costs.is_array()) return invalid_type(costs, "a sequence");
        std::vector<uint32_t> list;
        list.reserve(costs.size());
        for (const Json& cost : costs) list.push_back(TRY(read_u32(cost)));
        out[card_id] = std::move(list);
    }
    return out;
}

Result<SummonPoolContext> read_summon_pool_context(const Json& value) {
    SummonPoolContext context;
    if (value.is_array()) {
        if (value.size() > kSummonPoolContextFields) return invalid_length(value.size(), "fewer elements in array");
        for (size_t i = 0; i < value.size(); ++i) TRY(read_field(i, value[i], context));
        return context;
    }
    if (!value.is_object()) return invalid_type(value, "struct SummonPoolContext");
    for (const auto& [key, field] : value.items()) {
        for (size_t i = 0; i < kSummonPoolContextFields; ++i) {
            if (kFieldNames[i] != key) continue;
            TRY(read_field(i, field, context));
            break;
        }
    }
    return context;
}

}  // namespace tarnwick::card_pool
