/*
 * Binds the card and pool record types to the generic JSON record reader. Two field tables give
 * each key its index and required flag, and a callback for each type switches on that index to
 * store the value in the matching field. read_card_meta_map walks an object keyed by card id and
 * reads each member straight into its map slot. The *_from_json wrappers read whole texts with the
 * same callbacks.
 */
#include "card_db/card_meta_json.hpp"

#include "json/reader.hpp"

namespace tarnwick::card_db {
namespace od = simdjson::ondemand;

namespace {

// The record's fields in declaration order; the first seven are required.
constexpr json::FieldSpec kCardFields[] = {
    {"n", true},     {"e", true},      {"c", true},
    {"r", true},     {"k", true},      {"s", true},
    {"set", true},   {"free"},         {"hn"},
    {"hg"},          {"hc"},           {"dbf"},
    {"text"},        {"text_en"},      {"kind"},
    {"collectible"}, {"races"},        {"mechanics"},
    {"rune_count"},  {"summon_pools"}, {"related_cards"},
    {"classes"},
};

// Every pool field is optional. The position of a key in this table is the case index that
// read_pool_field receives, so the table and the switch must be reordered together.
constexpr json::FieldSpec kPoolFields[] = {
    {"min_cost"},      {"max_cost"},  {"race"},          {"rarity"},       {"mechanic"}, {"costs"},
    {"mechanics_any"}, {"races_any"}, {"source"},        {"kind"},         {"opponent"}, {"from_past"},
    {"discover"},      {"any_class"}, {"variable_cost"}, {"cost_extreme"},
};

// Each case calls a by-value reader and assigns its result; when the reader fails, TRY hands its
// error back before the assignment.
Result<void> read_pool_field(unsigned index, od::value v, std::string_view j, SummonPoolFilter& rule) {
    switch (index) {
        case 0:
            rule.min_cost = TRY(json::read_json_optional_u32(v, j));
            break;
        case 1:
            rule.max_cost = TRY(json::read_json_optional_u32(v, j));
            break;
        case 2:
            rule.race = TRY(json::read_json_optional_string(v, j));
            break;
        case 3:
            rule.rarity = TRY(json::read_json_optional_string(v, j));
            break;
        case 4:
            rule.mechanic = TRY(json::read_json_optional_string(v, j));
            break;
        case 5:
            rule.costs = TRY(json::read_json_u32_list(v, j));
            break;
        case 6:
            rule.mechanics_any = TRY(json::read_json_string_list(v, j));
            break;
        case 7:
            rule.races_any = TRY(json::read_json_string_list(v, j));
            break;
        case 8:
            rule.source = TRY(json::read_json_string(v, j));
            break;
        case 9:
            rule.kind = TRY(json::read_json_string(v, j));
            break;
        case 10:
            rule.opponent = TRY(json::read_json_bool(v, j));
            break;
        case 11:
            rule.from_past = TRY(json::read_json_bool(v, j));
            break;
        case 12:
            rule.discover = TRY(json::read_json_bool(v, j));
            break;
        case 13:
            rule.any_class = TRY(json::read_json_bool(v, j));
            break;
        case 14:
            rule.variable_cost = TRY(json::read_json_optional_string(v, j));
            break;
        case 15:
            rule.cost_extreme = TRY(json::read_json_optional_string(v, j));
            break;
    }
    return success();
}

// Each element of the array must itself be a pool-rule object, read under the same strict rules by
// read_summon_pool_filter.
Result<std::vector<SummonPoolFilter>> read_pool_list(od::value value, std::string_view json) {
    return json::read_json_list<SummonPoolFilter>(value, json, read_summon_pool_filter);
}

// The built-in database holds thousands of these records, so the text fields
// are read in place rather than through a moved result.
Result<void> read_card_field(unsigned index, od::value v, std::string_view j, RawCardMeta& meta) {
    // The cases follow kCardFields, so index 0 is "n" and 21 is "classes". Most cases write into
    // the field in place; collectible and summon_pools assign a returned value and break to the
    // final success.
    switch (index) {
        case 0:
            return json::read_json_string_into(v, j, meta.name);
        case 1:
            return json::read_json_string_into(v, j, meta.english_name);
        case 2:
            return json::read_json_u32_into(v, j, meta.cost);
        case 3:
            return json::read_json_string_into(v, j, meta.rarity);
        case 4:
            return json::read_json_string_into(v, j, meta.card_class);
        case 5:
            return json::read_json_bool_into(v, j, meta.standard);
        case 6:
            return json::read_json_string_into(v, j, meta.set);
        case 7:
            return json::read_json_bool_into(v, j, meta.free);
        case 8:
            return json::read_json_bool_into(v, j, meta.normal_uncraftable);
        case 9:
            return json::read_json_bool_into(v, j, meta.golden_uncraftable);
        case 10:
            return json::read_json_bool_into(v, j, meta.never_craftable);
        case 11:
            return json::read_json_u32_into(v, j, meta.dbf);
        case 12:
            return json::read_json_string_into(v, j, meta.text);
        case 13:
            return json::read_json_string_into(v, j, meta.text_en);
        case 14:
            return json::read_json_string_into(v, j, meta.kind);
        case 15:
            meta.collectible = TRY(json::read_json_optional_bool(v, j));
            break;
        case 16:
            return json::read_json_string_list_into(v, j, meta.races);
        case 17:
            return json::read_json_string_list_into(v, j, meta.mechanics);
        case 18:
            return json::read_json_u32_into(v, j, meta.rune_count);
        case 19:
            meta.summon_pools = TRY(read_pool_list(v, j));
            break;
        case 20:
            return json::read_json_string_list_into(v, j, meta.related_cards);
        case 21:
            return json::read_json_string_list_into(v, j, meta.classes);
    }
    return success();
}

}  // namespace

Result<SummonPoolFilter> read_summon_pool_filter(od::value value, std::string_view json) {
    return json::read_record<SummonPoolFilter>(value, json, "SummonPoolFilter", kPoolFields, read_pool_field);
}

Result<RawCardMeta> read_card_meta(od::value value, std::string_view json) {
    return json::read_record<RawCardMeta>(value, json, "RawCardMeta", kCardFields, read_card_field);
}

Result<CardMetaMap> read_card_meta_map(od::value value, std::string_view json) {
    CardMetaMap map;
    // The reservation assumes one record per 400 bytes of text, so 2,000,000 bytes reserve room
    // for 5,000 ids. It only sizes the buckets ahead and puts no limit on the count.
    map.reserve(json.size() / 400);
    TRY(json::read_json_members(value, json, "a map",
                                [&](std::string_view key, od::value record) -> Result<void> {
                                    // try_emplace default-constructs a record only when the id is
                                    // new; otherwise it returns the existing slot.
                                    auto [slot, inserted] = map.try_emplace(std::string(key));
                                    // The reset is needed because read_record_into writes into the
                                    // existing slot. Without it, optional fields that the later
                                    // record leaves out would keep the earlier record's values.
                                    if (!inserted)
                                        slot->second = RawCardMeta{};  // a later record replaces the earlier
                                    // The record is read straight into the map slot, so no
                                    // separate record is built and moved. An error here ends the
                                    // member walk and is passed up through TRY.
                                    return json::read_record_into(record, json, "RawCardMeta", kCardFields,
                                                                  read_card_field, slot->second);
                                }));
    return map;
}

// These wrappers make a padded copy of the text and accept either an object or an array root,
// unlike the built-in reader, which refuses array roots. Names such as "struct RawCardMeta" say
// what a root of the wrong kind should have been.
Result<RawCardMeta> card_meta_from_json(std::string_view text) {
    return json::read_json_document<RawCardMeta>(text, "struct RawCardMeta", read_card_meta);
}

Result<SummonPoolFilter> summon_pool_filter_from_json(std::string_view text) {
    return json::read_json_document<SummonPoolFilter>(text, "struct SummonPoolFilter",
                                                      read_summon_pool_filter);
}

Result<CardMetaMap> card_meta_map_from_json(std::string_view text) {
    return json::read_json_document<CardMetaMap>(text, "a map", read_card_meta_map);
}

}  // namespace tarnwick::card_db
