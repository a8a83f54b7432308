// One card pool as get_card_pool answers it and as the desktop card preview
// receives it back from the front end: the pool's titles, type and optional
// descriptions in both languages, and its cards copied from their records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::card_pool {

using Json = nlohmann::ordered_json;

struct CardPoolItem {
    std::string card_id;
    std::string name;
    std::optional<std::string> name_en;
    uint32_t cost = 0;
    std::string rarity;
    std::string card_class;

    bool operator==(const CardPoolItem&) const = default;
};

struct CardPoolResponse {
    std::string card_id;  // exactly as requested, prefix and all
    std::string title;
    std::string title_en;
    std::string pool_type;
    std::optional<std::string> description;
    std::optional<std::string> description_en;
    std::vector<CardPoolItem> cards;
    bool context_dependent = false;

    bool operator==(const CardPoolResponse&) const = default;
};

// The eight keys in declaration order; absent descriptions and English names
// as null. Null for no pool.
Json card_pool_response_json(const std::optional<CardPoolResponse>& pool);
// The same as compact text.
std::string write_card_pool_response(const std::optional<CardPoolResponse>& pool);

// Null reads as no pool. An object is read by key (unknown keys skipped), an
// array as the values in field order. Required: card_id, title, title_en,
// pool_type, cards; item fields card_id, name, cost, rarity, card_class.
Result<std::optional<CardPoolResponse>> read_card_pool_response(const Json& value);
Result<std::vector<CardPoolItem>> read_card_pool_items(const Json& value);

}  // namespace tarnwick::card_pool
