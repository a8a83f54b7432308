// The player's collection as the program holds it: one Card per card id with
// the owned copies that count, the player's decks, and the stored snapshot;
// the one routine that builds a Card from the card data; and the JSON forms
// of these records.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace tarnwick::collection {

using Json = nlohmann::ordered_json;

enum class Rarity { Common, Rare, Epic, Legendary };
inline constexpr size_t kRarityCount = 4;

struct Card {
    std::string id;
    std::string name;
    std::optional<std::string> name_en;
    Rarity rarity = Rarity::Common;
    uint32_t cost = 0;
    std::string card_class;
    bool is_craftable = false;
    bool is_in_current_standard = false;
    uint32_t normal_count = 0;
    uint32_t golden_count = 0;
    float refund_multiplier = 1.0f;
    bool is_gift_card = false;

    bool operator==(const Card&) const = default;
};

struct Deck {
    std::string id;
    std::string name;
    std::vector<std::string> card_ids;
    std::optional<std::vector<std::string>> main_deck_card_ids;

    bool operator==(const Deck&) const = default;
};

struct CollectionSnapshot {
    uint64_t updated_at = 0;
    std::vector<Card> cards;
    std::vector<Deck> decks;
};

const char* rarity_name(Rarity rarity);
// "Legendary", "Rare", "Epic" as themselves; any other text is Common.
Rarity rarity_from_text(std::string_view text);

// Sets whose cards can never be crafted, and the sets given away as gifts.
bool is_never_craftable_set(std::string_view set);
bool is_gift_set(std::string_view set);

// A Card for this id and these copy counts from the card data in force, the
// copies that cannot be disenchanted cleared. An id the card data lacks gives
// a placeholder with the counts as given (and asks for fresh card data when
// the id is not empty). Never fails.
Card build_collection_card(std::string_view card_id, uint32_t normal_count, uint32_t golden_count);

// JSON forms, keys in field order.
Json card_json(const Card& card);
Json deck_json(const Deck& deck);
Json cards_json(const std::vector<Card>& cards);
Json decks_json(const std::vector<Deck>& decks);
Json snapshot_json(const CollectionSnapshot& snapshot);

// A 32-bit float as the JSON number that reads back as the same float
// (1.0 as 1.0, 0.1f as 0.1); null when it is not finite.
Json float_json(float value);

// Readers by the one JSON record reader: an object, or an array of the field
// values in declaration order.
Result<Rarity> read_rarity(simdjson::ondemand::value value, std::string_view json);
Result<Card> read_card(simdjson::ondemand::value value, std::string_view json);
Result<Deck> read_deck(simdjson::ondemand::value value, std::string_view json);
Result<CollectionSnapshot> read_collection_snapshot(simdjson::ondemand::value value, std::string_view json);
// A whole `collection_cache.json` text; failures carry their line and column.
Result<CollectionSnapshot> read_collection_snapshot_text(std::string_view text);

// The same for command arguments (ADL finds them).
Result<Rarity> decode_arg(const Json& value, std::type_identity<Rarity>);
Result<Card> decode_arg(const Json& value, std::type_identity<Card>);
Result<Deck> decode_arg(const Json& value, std::type_identity<Deck>);
// A whole collection or deck list in one pass of the reader.
Result<std::vector<Card>> decode_arg(const Json& value, std::type_identity<std::vector<Card>>);
Result<std::vector<Deck>> decode_arg(const Json& value, std::type_identity<std::vector<Deck>>);
Result<CollectionSnapshot> decode_arg(const Json& value, std::type_identity<CollectionSnapshot>);
// The two lists as the page wrote them, when they came too long for a tree.
Result<std::vector<Card>> decode_arg(json::ArgumentText text, std::type_identity<std::vector<Card>>);
Result<std::vector<Deck>> decode_arg(json::ArgumentText text, std::type_identity<std::vector<Deck>>);

}  // namespace tarnwick::collection
