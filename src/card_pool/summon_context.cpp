/*
 * Decodes the summon-pool context and cost maps from JSON, either an already parsed nlohmann value
 * or the raw argument text, through the simdjson on-demand reader. read_record matches each key or
 * array position to an index into kFields and passes the value to read_field. read_field uses that
 * index alone to pick the destination: a card list, a cost map, the hero class or a count. The
 * order of kFields and of the three pointer tables in read_field must therefore stay aligned.
 */
#include "card_pool/summon_context.hpp"

#include <limits>
#include <string_view>

#include "json/reader.hpp"

namespace tarnwick::card_pool {
namespace {

namespace od = simdjson::ondemand;
using Json = nlohmann::ordered_json;

// A JSON null leaves the list absent rather than empty, so the pool builder can tell an unknown
// zone from a known empty one.
Result<CardIds> read_card_ids(od::value value, std::string_view json) {
    if (TRY(json::read_json_null(value, json))) return CardIds();
    return CardIds(TRY(json::read_json_string_list(value, json)));
}

Result<std::optional<uint32_t>> read_count(od::value value, std::string_view json) {
    return json::read_json_optional_u32(value, json);
}

// Each member maps a card id to its list of costs; a repeated key replaces the earlier list, since
// the assignment overwrites it.
Result<CostMap> read_costs(od::value value, std::string_view json) {
    CostMap out;
    TRY(json::read_json_members(value, json, "a map",
                                [&](std::string_view card_id, od::value costs) -> Result<void> {
                                    std::string key(card_id);
                                    out[std::move(key)] = TRY(json::read_json_u32_list(costs, json));
                                    return success();
                                }));
    return out;
}

// One field by its index in declaration order.
Result<void> read_field(unsigned index, od::value value, std::string_view json, SummonPoolContext& out) {
    // The tables follow kFields: indices 0 to 11 are lists, 12 to 17 cost maps, 18 the hero class
    // and 19 to 24 counts. Worked: index 20 gives counts[20 - 18 - 1], that is counts[1], armor,
    // matching kFields[20].
    CardIds* lists[] = {&out.deck,          &out.hand,           &out.dead,          &out.dead_this_turn,
                        &out.discarded,     &out.board,          &out.damaged_board, &out.opponent_hand,
                        &out.opponent_deck, &out.opponent_board, &out.opponent_dead, &out.played_created};
    CostMap* maps[] = {&out.hand_costs,          &out.deck_costs,          &out.board_costs,
                       &out.opponent_hand_costs, &out.opponent_deck_costs, &out.opponent_board_costs};
    std::optional<uint32_t>* counts[] = {&out.hand_size, &out.armor,   &out.weapon_attack,
                                         &out.mana,      &out.corpses, &out.spell_damage};
    constexpr size_t kLists = std::size(lists);
    constexpr size_t kMaps = std::size(maps);
    constexpr size_t kHeroClass = kLists + kMaps;
    if (index < kLists) {
        *lists[index] = TRY(read_card_ids(value, json));
    } else if (index < kHeroClass) {
        *maps[index - kLists] = TRY(read_costs(value, json));
    } else if (index == kHeroClass) {
        TRY(json::read_json_string_into(value, json, out.hero_class));
    } else {
        *counts[index - kHeroClass - 1] = TRY(read_count(value, json));
    }
    return success();
}

// Every field may be left out and keeps its default then.
constexpr json::FieldSpec kFields[kSummonPoolContextFields] = {
    {"deck"},
    {"hand"},
    {"dead"},
    {"dead_this_turn"},
    {"discarded"},
    {"board"},
    {"damaged_board"},
    {"opponent_hand"},
    {"opponent_deck"},
    {"opponent_board"},
    {"opponent_dead"},
    {"played_created"},
    {"hand_costs"},
    {"deck_costs"},
    {"board_costs"},
    {"opponent_hand_costs"},
    {"opponent_deck_costs"},
    {"opponent_board_costs"},
    {"hero_class"},
    {"hand_size"},
    {"armor"},
    {"weapon_attack"},
    {"mana"},
    {"corpses"},
    {"spell_damage"},
};

// Arrays are read by position in declaration order, bounded by the field count, and unread fields
// keep their defaults.
Result<SummonPoolContext> read_context(od::value value, std::string_view json) {
    return json::read_record<SummonPoolContext>(value, json, "SummonPoolContext", kFields, read_field,
                                                json::ArrayForm::AcceptedUpToFields);
}

}  // namespace

Result<CostMap> read_cost_map(const Json& value) { return json::read_json_value<CostMap>(value, read_costs); }

Result<SummonPoolContext> read_summon_pool_context(const Json& value) {
    return json::read_json_value<SummonPoolContext>(value, read_context);
}

Result<SummonPoolContext> decode_arg(json::ArgumentText text, std::type_identity<SummonPoolContext>) {
    return json::read_json_argument<SummonPoolContext>(text, read_context);
}

}  // namespace tarnwick::card_pool
