/*
 * Converts CardPoolResponse to JSON and back. The writer builds an ordered_json object whose keys
 * appear in the order they are assigned, with absent optional strings written as null and a
 * missing pool as null. The reader walks a simdjson on-demand value through json::read_record.
 * Each entry's index in a FieldSpec table selects the matching case in a field callback, so the
 * spec tables and the switch statements must stay in the same order. A null top-level value reads
 * as no pool.
 */
#include "card_pool/pool_response.hpp"

#include <string_view>

#include "json/reader.hpp"

namespace tarnwick::card_pool {
namespace {

// Maps an absent optional to JSON null rather than omitting the key, so every item always has all
// six keys.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json item_json(const CardPoolItem& item) {
    Json out = Json::object();
    out["card_id"] = item.card_id;
    out["name"] = item.name;
    out["name_en"] = optional_text(item.name_en);
    out["cost"] = item.cost;
    out["rarity"] = item.rarity;
    out["card_class"] = item.card_class;
    return out;
}

namespace od = simdjson::ondemand;

// The position of each entry is the case number read_item switches on: 0 card_id through 5
// card_class. The bool marks the field as required. This order is also the order an array-form
// item must follow.
constexpr json::FieldSpec kItemFields[] = {{"card_id", true}, {"name", true},   {"name_en", false},
                                           {"cost", true},    {"rarity", true}, {"card_class", true}};

// Positions match read_response_field: 0 card_id through 6 cards, with 7 context_dependent handled
// by the default case. description, description_en and context_dependent may be absent;
// context_dependent then keeps its false default.
constexpr json::FieldSpec kResponseFields[] = {
    {"card_id", true},      {"title", true},           {"title_en", true}, {"pool_type", true},
    {"description", false}, {"description_en", false}, {"cards", true},    {"context_dependent", false}};

Result<CardPoolItem> read_item(od::value value, std::string_view json) {
    return json::read_record<CardPoolItem>(
        value, json, "CardPoolItem", kItemFields,
        [](unsigned index, od::value v, std::string_view j, CardPoolItem& item) -> Result<void> {
            // default serves index 5 only, since kItemFields has six entries.
            switch (index) {
                case 0:
                    return json::read_json_string_into(v, j, item.card_id);
                case 1:
                    return json::read_json_string_into(v, j, item.name);
                case 2:
                    // TRY returns the read error from the callback at once; otherwise the field
                    // becomes a string or stays absent.
                    item.name_en = TRY(json::read_json_optional_string(v, j));
                    return success();
                case 3:
                    return json::read_json_u32_into(v, j, item.cost);
                case 4:
                    return json::read_json_string_into(v, j, item.rarity);
                default:
                    return json::read_json_string_into(v, j, item.card_class);
            }
        },
        json::ArrayForm::AcceptedUpToFields);
}

// Each list element is read by read_item; an error is returned as the Result instead of a list.
Result<std::vector<CardPoolItem>> read_items(od::value value, std::string_view json) {
    return json::read_json_list<CardPoolItem>(value, json, read_item);
}

// A named function rather than a lambda, but it follows the same index-to-field contract as
// read_item.
Result<void> read_response_field(unsigned index, od::value v, std::string_view j, CardPoolResponse& pool) {
    switch (index) {
        case 0:
            return json::read_json_string_into(v, j, pool.card_id);
        case 1:
            return json::read_json_string_into(v, j, pool.title);
        case 2:
            return json::read_json_string_into(v, j, pool.title_en);
        case 3:
            return json::read_json_string_into(v, j, pool.pool_type);
        case 4:
            pool.description = TRY(json::read_json_optional_string(v, j));
            return success();
        case 5:
            pool.description_en = TRY(json::read_json_optional_string(v, j));
            return success();
        case 6:
            pool.cards = TRY(read_items(v, j));
            return success();
        default:
            return json::read_json_bool_into(v, j, pool.context_dependent);
    }
}

Result<std::optional<CardPoolResponse>> read_response(od::value value, std::string_view json) {
    // Null gives an empty optional before any record parsing, so a null response never fails on
    // missing required fields.
    if (TRY(json::read_json_null(value, json))) return std::optional<CardPoolResponse>();
    return std::optional<CardPoolResponse>(
        TRY(json::read_record<CardPoolResponse>(value, json, "CardPoolResponse", kResponseFields,
                                                read_response_field, json::ArrayForm::AcceptedUpToFields)));
}

}  // namespace

// Keys are written in declaration order, and ordered_json keeps that order in the output.
// context_dependent is always written, including when it is false.
Json card_pool_response_json(const std::optional<CardPoolResponse>& pool) {
    if (!pool) return Json(nullptr);
    Json out = Json::object();
    out["card_id"] = pool->card_id;
    out["title"] = pool->title;
    out["title_en"] = pool->title_en;
    out["pool_type"] = pool->pool_type;
    out["description"] = optional_text(pool->description);
    out["description_en"] = optional_text(pool->description_en);
    Json cards = Json::array();
    for (const CardPoolItem& item : pool->cards) cards.push_back(item_json(item));
    out["cards"] = std::move(cards);
    out["context_dependent"] = pool->context_dependent;
    return out;
}

// dump() with no indent argument gives compact text on one line.
std::string write_card_pool_response(const std::optional<CardPoolResponse>& pool) {
    return card_pool_response_json(pool).dump();
}

// Wraps read_items so a nlohmann value can be read through the simdjson-based readers.
Result<std::vector<CardPoolItem>> read_card_pool_items(const Json& value) {
    return json::read_json_value<std::vector<CardPoolItem>>(value, read_items);
}

// The same wrapping for a whole response, where null comes back as an empty optional.
Result<std::optional<CardPoolResponse>> read_card_pool_response(const Json& value) {
    return json::read_json_value<std::optional<CardPoolResponse>>(value, read_response);
}

}  // namespace tarnwick::card_pool
