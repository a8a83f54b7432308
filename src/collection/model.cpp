#include "collection/model.hpp"

#include <array>

#include "card_data/store.hpp"
#include "collection/uncraftable.hpp"

namespace tarnwick::collection {
namespace {

constexpr std::array<std::string_view, 20> kNeverCraftableSets = {
    "TB",          "CORE",       "DEMO",        "EVENT",         "BASIC",           "CHEAT",
    "TB_DEV",      "VANILLA",    "CREDITS",     "LETTUCE",       "MISSIONS",        "DEBUG_SP",
    "TUTORIAL",    "WILD_EVENT", "HERO_SKINS",  "CORE_HIDDEN",   "BATTLEGROUNDS",   "MERCENARIES_DEV",
    "PLACEHOLDER_202204", "DEMON_HUNTER_INITIATE"};
constexpr std::array<std::string_view, 4> kGiftSets = {"TITANS", "WILD_WEST", "BATTLE_OF_THE_BANDS",
                                                       "RETURN_OF_THE_LICH_KING"};
const std::vector<std::string_view> kRarityNames = {"Common", "Rare", "Epic", "Legendary"};
constexpr std::string_view kRarityList = "one of `Common`, `Rare`, `Epic`, `Legendary`";

}  // namespace

const char* rarity_name(Rarity rarity) { return kRarityNames[static_cast<size_t>(rarity)].data(); }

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
    if (meta.free || meta.hc || (meta.hn && meta.hg) || is_never_craftable_set(meta.set) ||
        (normal_listed && golden_listed)) {
        craftable = false;
        normal_count = 0;
        golden_count = 0;
    } else {
        if (meta.hn || normal_listed) normal_count = 0;
        if (meta.hg || golden_listed) golden_count = 0;
    }
    card.is_craftable = craftable && (normal_count > 0 || golden_count > 0);
    card.normal_count = normal_count;
    card.golden_count = golden_count;
    card.rarity = rarity_from_text(meta.r);
    card.name = meta.n;
    if (!meta.e.empty()) card.name_en = meta.e;
    card.card_class = meta.k;
    card.cost = meta.c;
    card.is_in_current_standard = card_data::is_standard_set(meta.set);
    card.is_gift_card = is_gift_set(meta.set);
    return card;
}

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

Json snapshot_json(const CollectionSnapshot& snapshot) {
    Json out = Json::object();
    out["updated_at"] = snapshot.updated_at;
    out["cards"] = cards_json(snapshot.cards);
    out["decks"] = decks_json(snapshot.decks);
    return out;
}

Result<Rarity> decode_arg(const Json& value, std::type_identity<Rarity>) {
    return static_cast<Rarity>(TRY(read_variant(value, kRarityNames, "Rarity", kRarityList)));
}

Result<Card> decode_arg(const Json& value, std::type_identity<Card>) {
    static const RecordShape shape{"struct Card",
                                   {"id", "name", "name_en", "rarity", "cost", "card_class", "is_craftable",
                                    "is_in_current_standard", "normal_count", "golden_count", "refund_multiplier",
                                    "is_gift_card"},
                                   11};
    RecordReader r(value, shape);
    TRY(r.check());
    Card card;
    card.id = TRY(read_string(*TRY(r.required(0))));
    card.name = TRY(read_string(*TRY(r.required(1))));
    card.name_en = TRY(read_optional_string(r.field(2)));
    card.rarity = TRY(decode_arg(*TRY(r.required(3)), std::type_identity<Rarity>{}));
    card.cost = TRY(read_u32(*TRY(r.required(4))));
    card.card_class = TRY(read_string(*TRY(r.required(5))));
    card.is_craftable = TRY(read_bool(*TRY(r.required(6))));
    card.is_in_current_standard = TRY(read_bool(*TRY(r.required(7))));
    card.normal_count = TRY(read_u32(*TRY(r.required(8))));
    card.golden_count = TRY(read_u32(*TRY(r.required(9))));
    card.refund_multiplier = static_cast<float>(TRY(read_number(*TRY(r.required(10)))));
    if (const Json* gift = r.field(11)) card.is_gift_card = TRY(read_bool(*gift));
    return card;
}

Result<Deck> decode_arg(const Json& value, std::type_identity<Deck>) {
    static const RecordShape shape{"struct Deck", {"id", "name", "card_ids", "main_deck_card_ids"}, 3};
    RecordReader r(value, shape);
    TRY(r.check());
    Deck deck;
    deck.id = TRY(read_string(*TRY(r.required(0))));
    deck.name = TRY(read_string(*TRY(r.required(1))));
    deck.card_ids = TRY(read_string_list(*TRY(r.required(2))));
    if (const Json* main = r.field(3); main && !main->is_null()) deck.main_deck_card_ids = TRY(read_string_list(*main));
    return deck;
}

Result<std::vector<Card>> read_cards(const Json& value) {
    return read_list<Card>(value, [](const Json& v) { return decode_arg(v, std::type_identity<Card>{}); });
}

Result<std::vector<Deck>> read_decks(const Json& value) {
    return read_list<Deck>(value, [](const Json& v) { return decode_arg(v, std::type_identity<Deck>{}); });
}

Result<CollectionSnapshot> decode_arg(const Json& value, std::type_identity<CollectionSnapshot>) {
    static const RecordShape shape{"struct CollectionSnapshot", {"updated_at", "cards", "decks"}, 3};
    RecordReader r(value, shape);
    TRY(r.check());
    CollectionSnapshot snapshot;
    snapshot.updated_at = TRY(read_u64(*TRY(r.required(0))));
    snapshot.cards = TRY(read_cards(*TRY(r.required(1))));
    snapshot.decks = TRY(read_decks(*TRY(r.required(2))));
    return snapshot;
}

}  // namespace tarnwick::collection
