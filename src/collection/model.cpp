/*
 * Builds collection cards from the card data in force and converts cards, decks and snapshots to
 * and from JSON. build_collection_card decides the craftable flag and clears counts that cannot be
 * disenchanted, using the metadata flags, the never-craftable sets and the uncraftable lists. The
 * *_json writers produce Json values; snapshot_json is the cache file's layout. The read_*
 * functions parse simdjson on-demand values through json::read_record, each with a field table
 * whose order matches the switch in its field reader. The decode_arg overloads let commands decode
 * these types from a Json value or from argument text.
 */
#include "collection/model.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "card_data/store.hpp"
#include "collection/uncraftable.hpp"
#include "json/reader.hpp"

namespace tarnwick::collection {
namespace {

namespace od = simdjson::ondemand;

// A card from any of these sets gets craftable false and both counts zeroed in
// build_collection_card. The search is linear on exact text, so the order here does not matter.
constexpr std::array<std::string_view, 20> kNeverCraftableSets = {"TB",
                                                                  "CORE",
                                                                  "DEMO",
                                                                  "EVENT",
                                                                  "BASIC",
                                                                  "CHEAT",
                                                                  "TB_DEV",
                                                                  "VANILLA",
                                                                  "CREDITS",
                                                                  "LETTUCE",
                                                                  "MISSIONS",
                                                                  "DEBUG_SP",
                                                                  "TUTORIAL",
                                                                  "WILD_EVENT",
                                                                  "HERO_SKINS",
                                                                  "CORE_HIDDEN",
                                                                  "BATTLEGROUNDS",
                                                                  "MERCENARIES_DEV",
                                                                  "PLACEHOLDER_202204",
                                                                  "DEMON_HUNTER_INITIATE"};
// These sets only set is_gift_card; they change neither the counts nor craftability.
constexpr std::array<std::string_view, 4> kGiftSets = {"TITANS", "WILD_WEST", "BATTLE_OF_THE_BANDS",
                                                       "RETURN_OF_THE_LICH_KING"};
// rarity_name indexes this table by the enum's value, and read_rarity casts a matched index back
// to Rarity, so its order and the enum's must agree.
constexpr std::string_view kRarityNames[] = {"Common", "Rare", "Epic", "Legendary"};
constexpr std::string_view kRarityList = "one of `Common`, `Rare`, `Epic`, `Legendary`";

}  // namespace

// The returned pointer is into a string literal, so it is null-terminated and lasts for the whole
// program. The value must be one of the four enumerators.
const char* rarity_name(Rarity rarity) { return kRarityNames[static_cast<size_t>(rarity)].data(); }

// Any other text, including an empty one or different letter case, maps to Common, so an unknown
// metadata rarity never fails.
Rarity rarity_from_text(std::string_view text) {
    if (text == "Legendary") return Rarity::Legendary;
    if (text == "Rare") return Rarity::Rare;
    if (text == "Epic") return Rarity::Epic;
    return Rarity::Common;
}

bool is_never_craftable_set(std::string_view set) {
    for (std::string_view s : kNeverCraftableSets)
        if (s == set) return true;
    return false;
}

bool is_gift_set(std::string_view set) {
    for (std::string_view s : kGiftSets)
        if (s == set) return true;
    return false;
}

Card build_collection_card(std::string_view card_id, uint32_t normal_count, uint32_t golden_count) {
    Card card;
    card.id = std::string(card_id);
    auto data = card_data::current_card_data();
    auto found = data->metadata->find(card.id);
    // A card missing from the metadata keeps its counts as given, is named by its id and classed
    // Neutral, with every other field at Card's defaults. A non-empty id also raises the refresh
    // request so the card data gets reloaded.
    if (found == data->metadata->end()) {
        if (!card_id.empty()) card_data::card_data_refresh_requested().store(true);
        card.name = card.id;
        card.card_class = "Neutral";
        card.normal_count = normal_count;
        card.golden_count = golden_count;
        return card;
    }
    const card_db::RawCardMeta& meta = found->second;
    const bool normal_listed = is_normal_uncraftable(card.id);
    const bool golden_listed = is_golden_uncraftable(card.id);
    bool craftable = true;
    // Free, never-craftable, both-kinds-uncraftable, excluded-set or doubly listed cards lose both
    // counts. Otherwise each kind that is flagged in the metadata or on its list is zeroed alone.
    if (meta.free || meta.never_craftable || (meta.normal_uncraftable && meta.golden_uncraftable) ||
        is_never_craftable_set(meta.set) || (normal_listed && golden_listed)) {
        craftable = false;
        normal_count = 0;
        golden_count = 0;
    } else {
        if (meta.normal_uncraftable || normal_listed) normal_count = 0;
        if (meta.golden_uncraftable || golden_listed) golden_count = 0;
    }
    // The card is craftable only when it passed the rules and a counting copy remains. Example:
    // with only golden uncraftable, counts 2 and 1 become 2 and 0, craftable. Counts 0 and 1
    // become 0 and 0, not craftable.
    card.is_craftable = craftable && (normal_count > 0 || golden_count > 0);
    card.normal_count = normal_count;
    card.golden_count = golden_count;
    card.rarity = rarity_from_text(meta.rarity);
    card.name = meta.name;
    // name_en stays unset, and is written as null, when the metadata has no English name.
    if (!meta.english_name.empty()) card.name_en = meta.english_name;
    card.card_class = meta.card_class;
    card.cost = meta.cost;
    card.is_in_current_standard = card_data::is_standard_set(meta.set);
    card.is_gift_card = is_gift_set(meta.set);
    return card;
}

// The field names match kCardFields. refund_multiplier goes through float_json, so a NaN or
// infinity is written as null.
Json card_json(const Card& card) {
    Json out = Json::object();
    out["id"] = card.id;
    out["name"] = card.name;
    out["name_en"] = card.name_en ? Json(*card.name_en) : Json(nullptr);
    out["rarity"] = rarity_name(card.rarity);
    out["cost"] = card.cost;
    out["card_class"] = card.card_class;
    out["is_craftable"] = card.is_craftable;
    out["is_in_current_standard"] = card.is_in_current_standard;
    out["normal_count"] = card.normal_count;
    out["golden_count"] = card.golden_count;
    out["refund_multiplier"] = float_json(card.refund_multiplier);
    out["is_gift_card"] = card.is_gift_card;
    return out;
}

Json deck_json(const Deck& deck) {
    Json out = Json::object();
    out["id"] = deck.id;
    out["name"] = deck.name;
    out["card_ids"] = deck.card_ids;
    // A missing main-deck list is written as null, which read_deck_field reads back as missing.
    out["main_deck_card_ids"] = deck.main_deck_card_ids ? Json(*deck.main_deck_card_ids) : Json(nullptr);
    return out;
}

Json cards_json(const std::vector<Card>& cards) {
    Json out = Json::array();
    for (const Card& card : cards) out.push_back(card_json(card));
    return out;
}

Json decks_json(const std::vector<Deck>& decks) {
    Json out = Json::array();
    for (const Deck& deck : decks) out.push_back(deck_json(deck));
    return out;
}

// This is the layout of collection_cache.json, and the cache reads it back through
// read_collection_snapshot_text.
Json snapshot_json(const CollectionSnapshot& snapshot) {
    Json out = Json::object();
    out["updated_at"] = snapshot.updated_at;
    out["cards"] = cards_json(snapshot.cards);
    out["decks"] = decks_json(snapshot.decks);
    return out;
}

// The value read_json_variant returns is cast straight to Rarity, which relies on kRarityNames
// being in enum order.
Result<Rarity> read_rarity(od::value value, std::string_view json) {
    return static_cast<Rarity>(
        TRY(json::read_json_variant(value, json, kRarityNames, "Rarity", kRarityList)));
}

namespace {

// Each entry's position is the index read_card_field switches on, so adding or moving a field
// means changing both. Only name_en and is_gift_card are marked false here.
constexpr json::FieldSpec kCardFields[] = {
    {"id", true},
    {"name", true},
    {"name_en", false},
    {"rarity", true},
    {"cost", true},
    {"card_class", true},
    {"is_craftable", true},
    {"is_in_current_standard", true},
    {"normal_count", true},
    {"golden_count", true},
    {"refund_multiplier", true},
    {"is_gift_card", false},
};

// Reads one field into card by its position in kCardFields. The default case is position 11,
// is_gift_card.
Result<void> read_card_field(unsigned index, od::value value, std::string_view json, Card& card) {
    switch (index) {
        case 0:
            return json::read_json_string_into(value, json, card.id);
        case 1:
            return json::read_json_string_into(value, json, card.name);
        case 2:
            card.name_en = TRY(json::read_json_optional_string(value, json));
            return success();
        case 3:
            card.rarity = TRY(read_rarity(value, json));
            return success();
        case 4:
            return json::read_json_u32_into(value, json, card.cost);
        case 5:
            return json::read_json_string_into(value, json, card.card_class);
        case 6:
            return json::read_json_bool_into(value, json, card.is_craftable);
        case 7:
            return json::read_json_bool_into(value, json, card.is_in_current_standard);
        case 8:
            return json::read_json_u32_into(value, json, card.normal_count);
        case 9:
            return json::read_json_u32_into(value, json, card.golden_count);
        case 10:
            // The number is read as a double and narrowed to float.
            card.refund_multiplier = static_cast<float>(TRY(json::read_json_number(value, json, "f32")));
            return success();
        default:
            return json::read_json_bool_into(value, json, card.is_gift_card);
    }
}

constexpr json::FieldSpec kDeckFields[] = {
    {"id", true}, {"name", true}, {"card_ids", true}, {"main_deck_card_ids", false}};

Result<void> read_deck_field(unsigned index, od::value value, std::string_view json, Deck& deck) {
    switch (index) {
        case 0:
            return json::read_json_string_into(value, json, deck.id);
        case 1:
            return json::read_json_string_into(value, json, deck.name);
        case 2:
            return json::read_json_string_list_into(value, json, deck.card_ids);
        default:
            // A JSON null leaves main_deck_card_ids unset; any other value must be a list of
            // strings.
            if (TRY(json::read_json_null(value, json))) return success();
            deck.main_deck_card_ids = TRY(json::read_json_string_list(value, json));
            return success();
    }
}

// All three snapshot fields are marked true, and the default case below is decks.
constexpr json::FieldSpec kSnapshotFields[] = {{"updated_at", true}, {"cards", true}, {"decks", true}};

Result<void> read_snapshot_field(unsigned index, od::value value, std::string_view json,
                                 CollectionSnapshot& snapshot) {
    switch (index) {
        case 0:
            snapshot.updated_at = TRY(json::read_json_u64(value, json));
            return success();
        case 1:
            snapshot.cards = TRY(json::read_json_list<Card>(value, json, read_card));
            return success();
        default:
            snapshot.decks = TRY(json::read_json_list<Deck>(value, json, read_deck));
            return success();
    }
}

}  // namespace

// read_record is given kCardFields and read_card_field, whose case numbers are the positions in
// that table.
Result<Card> read_card(od::value value, std::string_view json) {
    return json::read_record<Card>(value, json, "Card", kCardFields, read_card_field,
                                   json::ArrayForm::AcceptedUpToFields);
}

Result<Deck> read_deck(od::value value, std::string_view json) {
    return json::read_record<Deck>(value, json, "Deck", kDeckFields, read_deck_field,
                                   json::ArrayForm::AcceptedUpToFields);
}

Result<CollectionSnapshot> read_collection_snapshot(od::value value, std::string_view json) {
    return json::read_record<CollectionSnapshot>(value, json, "CollectionSnapshot", kSnapshotFields,
                                                 read_snapshot_field, json::ArrayForm::AcceptedUpToFields);
}

// The cache reader calls this on the whole text of the file and accepts any root value.
Result<CollectionSnapshot> read_collection_snapshot_text(std::string_view text) {
    return json::read_json_document<CollectionSnapshot>(text, "struct CollectionSnapshot",
                                                        read_collection_snapshot, json::Positions::Shown,
                                                        json::JsonRoots::Any);
}

// The overloads are chosen by the std::type_identity tag, so a caller names the type it wants
// without passing a value of it.
Result<Rarity> decode_arg(const Json& value, std::type_identity<Rarity>) {
    return json::read_json_value<Rarity>(value, read_rarity);
}

Result<Card> decode_arg(const Json& value, std::type_identity<Card>) {
    return json::read_json_value<Card>(value, read_card);
}

Result<Deck> decode_arg(const Json& value, std::type_identity<Deck>) {
    return json::read_json_value<Deck>(value, read_deck);
}

namespace {

// These wrappers fix the element reader, so that read_json_value and read_json_argument each get a
// single list function.
Result<std::vector<Card>> read_card_list(od::value list, std::string_view json) {
    return json::read_json_list<Card>(list, json, read_card);
}

Result<std::vector<Deck>> read_deck_list(od::value list, std::string_view json) {
    return json::read_json_list<Deck>(list, json, read_deck);
}

}  // namespace

Result<std::vector<Card>> decode_arg(const Json& value, std::type_identity<std::vector<Card>>) {
    return json::read_json_value<std::vector<Card>>(value, read_card_list);
}

Result<std::vector<Deck>> decode_arg(const Json& value, std::type_identity<std::vector<Deck>>) {
    return json::read_json_value<std::vector<Deck>>(value, read_deck_list);
}

// The argument-text overloads use the same list readers as the Json overloads above.
Result<std::vector<Card>> decode_arg(json::ArgumentText text, std::type_identity<std::vector<Card>>) {
    return json::read_json_argument<std::vector<Card>>(text, read_card_list);
}

Result<std::vector<Deck>> decode_arg(json::ArgumentText text, std::type_identity<std::vector<Deck>>) {
    return json::read_json_argument<std::vector<Deck>>(text, read_deck_list);
}

Result<CollectionSnapshot> decode_arg(const Json& value, std::type_identity<CollectionSnapshot>) {
    return json::read_json_value<CollectionSnapshot>(value, read_collection_snapshot);
}

Json float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The 64 bytes are more than a float's shortest text needs, which leaves room for the
    // terminator written after it.
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

}  // namespace tarnwick::collection
