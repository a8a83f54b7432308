/*
 * Resolves a card id to the one pool the front end shows. It strips a set prefix and finds the
 * card's record, trying the exact id before the stripped one. For downloaded records without
 * `collectible`, it swaps in the built-in record and built-in records. It then tries the
 * rule-based summon pool, falls back to the fixed tables and token probes, appends the record's
 * related cards, removes repeated card ids, and sets context_dependent from the card's summon
 * rules.
 */
#include "card_pool/resolve.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "base/clock.hpp"
#include "card_data/lookup.hpp"
#include "card_data/store.hpp"
#include "card_pool/fixed_tables.hpp"
#include "card_pool/summon_pool.hpp"

namespace tarnwick::card_pool {
namespace {

// The tracker records what went into this card and the front end shows that
// instead, although the card's record carries a pool rule.
constexpr std::string_view kStoredMinionsCard = "CAP_805t";
constexpr std::string_view kRelatedTitle = "相关卡牌";
constexpr std::string_view kRelatedTitleEn = "Related Cards";
constexpr std::string_view kEnchantmentKind = "enchantment";
constexpr std::string_view kEnchantmentNameSuffix = "附加效果";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// card_id is left empty; get_card_pool sets it to the requested id wherever it returns a pool
// built here.
CardPoolResponse related_cards_pool(std::vector<CardPoolItem> items) {
    CardPoolResponse pool;
    pool.title = std::string(kRelatedTitle);
    pool.title_en = std::string(kRelatedTitleEn);
    pool.pool_type = "token";
    pool.cards = std::move(items);
    return pool;
}

// Cards named like the card's id plus a token suffix. Misses are expected
// here and never ask for newer card data.
std::optional<CardPoolResponse> token_suffix_probe(std::string_view stripped_id) {
    // The card's own record lets a candidate that only repeats the card under a new id, same name
    // and same cost, be dropped.
    const auto self = card_data::lookup_card(stripped_id);
    std::vector<CardPoolItem> items;
    // Suffixes are tried in kTokenIdSuffixes order, and that order decides which of several
    // same-named candidates is kept.
    for (std::string_view suffix : kTokenIdSuffixes) {
        std::string candidate_id = std::string(stripped_id) + std::string(suffix);
        const auto record = card_data::lookup_card(candidate_id);
        if (!record || record->name.empty()) continue;
        if (equals_ignoring_ascii_case(record->kind, kEnchantmentKind)) continue;
        if (record->name.ends_with(kEnchantmentNameSuffix)) continue;
        if (self && self->name == record->name && self->cost == record->cost) continue;
        // A candidate is dropped if its id or its name was already collected. So if "X_1t" and
        // "X_1t2" share a name, only the one whose suffix comes first is kept.
        const bool collected = std::any_of(items.begin(), items.end(), [&](const CardPoolItem& item) {
            return item.card_id == candidate_id || item.name == record->name;
        });
        if (collected) continue;
        CardPoolItem item;
        item.card_id = std::move(candidate_id);
        item.name = record->name;
        if (!record->english_name.empty()) item.name_en = record->english_name;
        item.cost = record->cost;
        item.rarity = record->rarity;
        item.card_class = record->card_class;
        items.push_back(std::move(item));
    }
    if (items.empty()) return std::nullopt;
    return related_cards_pool(std::move(items));
}

// The first source that gives a pool wins, in this order: titan, colossal, named, tourist, token
// index, then suffix probe. An id present in several tables gets only the earliest one.
std::optional<CardPoolResponse> table_pool(std::string_view stripped_id) {
    if (auto pool = titan_pool(stripped_id)) return pool;
    if (auto pool = colossal_pool(stripped_id)) return pool;
    if (auto pool = named_pool(stripped_id)) return pool;
    if (auto pool = tourist_pool(stripped_id)) return pool;
    if (auto pool = token_index_pool(stripped_id)) return pool;
    return token_suffix_probe(stripped_id);
}

// True when any summon rule draws from a source, has a variable cost, or discovers while limited
// to a class. Such a pool may differ with the game state, and the front end is told so through
// context_dependent.
bool depends_on_context(const card_db::RawCardMeta& card) {
    return std::any_of(
        card.summon_pools.begin(), card.summon_pools.end(), [](const card_db::SummonPoolFilter& rule) {
            return !rule.source.empty() || rule.variable_cost || (rule.discover && !rule.any_class);
        });
}

// Keeps the first item of each card id in its original position; the kept items are moved out of
// cards before cards is replaced.
void drop_repeated_cards(std::vector<CardPoolItem>& cards) {
    std::unordered_set<std::string> seen;
    std::vector<CardPoolItem> kept;
    kept.reserve(cards.size());
    for (CardPoolItem& item : cards)
        if (seen.insert(item.card_id).second) kept.push_back(std::move(item));
    cards = std::move(kept);
}

}  // namespace

// At most one prefix is removed: "CORE_EX1_116" gives "EX1_116", and an id without any of the
// three prefixes is returned unchanged.
std::string_view stripped_card_id(std::string_view card_id) {
    for (std::string_view prefix :
         {std::string_view("CORE_"), std::string_view("VAN_"), std::string_view("WON_")})
        if (card_id.starts_with(prefix)) return card_id.substr(prefix.size());
    return card_id;
}

std::optional<CardPoolResponse> get_card_pool(std::string_view card_id, std::string_view format,
                                              const SummonPoolContext& context) {
    const std::string_view stripped = stripped_card_id(card_id);
    // Returns nothing for the stored-minions card before any lookup, even though its record
    // carries a pool rule.
    if (stripped == kStoredMinionsCard) return std::nullopt;

    const auto data = card_data::current_card_data();
    const card_db::CardMetaMap& records = *data->metadata;
    // The exact id is tried first, so a record stored under its prefixed id takes precedence over
    // the stripped one.
    auto found = records.find(std::string(card_id));
    if (found == records.end()) found = records.find(std::string(stripped));
    if (found == records.end()) return std::nullopt;
    const card_db::RawCardMeta* card = &found->second;

    // Downloaded records without `collectible` take the built-in record's
    // rules, and the built-in records stand in for the catalogue's in the
    // summon tests.
    const card_db::CardMetaMap* fallback = nullptr;
    // fallback is set whenever this condition holds, even if the built-in records have no entry
    // for this card. In that case the downloaded record is kept, but the summon tests still use
    // the built-in records.
    if (data->revision != card_data::kBundledRevision && !card->collectible) {
        fallback = &builtin_card_metadata();
        auto builtin = fallback->find(std::string(card_id));
        if (builtin == fallback->end()) builtin = fallback->find(std::string(stripped));
        if (builtin != fallback->end()) card = &builtin->second;
    }

    const std::vector<card_data::Expansion>& expansions =
        data->expansions.empty() ? card_data::builtin_expansions() : data->expansions;
    // A negative clock reading is clamped to 0 before the unsigned cast, which would otherwise
    // wrap to a huge value.
    const int64_t now = unix_time_seconds();
    std::optional<CardPoolResponse> pool =
        build_summon_pool(SummonPoolInput{card_id, format, context, *card, records, fallback, expansions,
                                          now < 0 ? 0 : static_cast<uint64_t>(now)});
    if (!pool) {
        pool = table_pool(stripped);
        // Table pools come back with an empty card_id, so the requested id is set here, prefix
        // included.
        if (pool) pool->card_id = std::string(card_id);
    }

    // The record's related card ids are resolved like any table list. Misses on non-empty ids
    // request newer card data.
    std::vector<CardPoolItem> related = pool_items_from_ids(card->related_cards);
    if (!related.empty()) {
        if (pool) {
            pool->cards.insert(pool->cards.end(), std::make_move_iterator(related.begin()),
                               std::make_move_iterator(related.end()));
        } else {
            pool = related_cards_pool(std::move(related));
            pool->card_id = std::string(card_id);
        }
    }
    if (!pool) return std::nullopt;

    // Repeats are removed after related cards are appended, so a related card already in the pool
    // keeps its earlier place.
    drop_repeated_cards(pool->cards);
    // Computed from the card after any built-in substitution, so it uses the same rules as the
    // summon pool.
    pool->context_dependent = depends_on_context(*card);
    return pool;
}

// An explicit context takes precedence, and deck_cards fills the deck only when that context has
// none.
std::optional<CardPoolResponse> get_card_pool(std::string card_id, std::string format,
                                              std::optional<std::vector<std::string>> deck_cards,
                                              std::optional<SummonPoolContext> context) {
    SummonPoolContext resolved = context ? std::move(*context) : SummonPoolContext{};
    if (!resolved.deck) resolved.deck = std::move(deck_cards);
    // The owned strings convert to views that stay valid for the whole call.
    return get_card_pool(card_id, format, resolved);
}

}  // namespace tarnwick::card_pool
