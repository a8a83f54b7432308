/*
 * Resolves card ids and entities into display records for the snapshot. Lookups go through
 * CardView over the current card data, and a miss on a non-empty id raises the card-data refresh
 * flag. When card data lacks an id, names, costs and rarities fall back to caches in the
 * GameState, then to the id itself, 0 or "COMMON". Hand, opponent-hand and mulligan records are
 * all built from card_entry and entity_display_name.
 */
#include "tracker/snapshot/card_lists.hpp"

#include <algorithm>

#include "card_data/lookup.hpp"
#include "tracker/snapshot/entity_reads.hpp"
#include "tracker/state/tag_names.hpp"

namespace tarnwick::tracker {
namespace {

constexpr const char* kFallbackRarity = "COMMON";
constexpr const char* kUnknownCardName = "Unknown Card";
constexpr const char* kCoinCreatorName = "The Coin";

template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Negative values become 0 before clamping into int32.
int32_t non_negative(int64_t value) { return clamp_i32(std::max<int64_t>(value, 0)); }

}  // namespace

const card_db::RawCardMeta* CardView::find(std::string_view card_id) const {
    // An empty id, or missing data or metadata, gives nullptr; a temporary std::string is built
    // only for the lookup.
    if (card_id.empty() || !data || !data->metadata) return nullptr;
    auto found = data->metadata->find(std::string(card_id));
    return found == data->metadata->end() ? nullptr : &found->second;
}

const card_db::RawCardMeta* CardView::find_or_request(std::string_view card_id) const {
    const card_db::RawCardMeta* meta = find(card_id);
    // Only a miss on a non-empty id asks for a refresh; the result is still nullptr this time.
    if (!meta && !card_id.empty()) card_data::card_data_refresh_requested().store(true);
    return meta;
}

CardView current_card_view() { return CardView{card_data::current_card_data()}; }

// Card data supplies name, cost and rarity when present. The English name prefers card data, then
// the cached English name.
CardEntry card_entry(const GameState& state, const CardView& cards, const std::string& card_id) {
    CardEntry entry;
    const std::string* cached_en = find_in(state.card_names_en, card_id);
    if (const card_db::RawCardMeta* meta = cards.find_or_request(card_id)) {
        entry.name = meta->name;
        if (!meta->english_name.empty())
            entry.name_en = meta->english_name;
        else if (cached_en)
            entry.name_en = *cached_en;
        entry.cost = clamp_i32(meta->cost);
        entry.rarity = meta->rarity;
        return entry;
    }
    const std::string* cached_name = find_in(state.card_names, card_id);
    // A cached name that is empty or just repeats the id is ignored, and the id itself is shown.
    entry.name = cached_name && !cached_name->empty() && *cached_name != card_id ? *cached_name : card_id;
    if (cached_en) entry.name_en = *cached_en;
    const int32_t* cached_cost = find_in(state.card_costs, card_id);
    entry.cost = cached_cost ? *cached_cost : 0;
    const std::string* cached_rarity = find_in(state.card_rarities, card_id);
    entry.rarity = cached_rarity ? *cached_rarity : kFallbackRarity;
    return entry;
}

// count and initial_count both start at count; callers such as local_deck overwrite count
// afterwards.
TrackedCard tracked_card(const GameState& state, const CardView& cards, const std::string& card_id,
                         int32_t count) {
    CardEntry entry = card_entry(state, cards, card_id);
    return TrackedCard{card_id,    std::move(entry.name),   std::move(entry.name_en),
                       entry.cost, std::move(entry.rarity), count,
                       count};
}

// Checked in order: the entity's own name unless it only repeats the id, "Unknown Card" when there
// is no id, the cached name, card data, and finally the raw id.
std::string entity_display_name(const Entity& entity,
                                const std::unordered_map<std::string, std::string>& card_names,
                                const CardView& cards) {
    if (!entity.name.empty() && entity.name != entity.card_id) return entity.name;
    if (entity.card_id.empty()) return kUnknownCardName;
    if (const std::string* cached = find_in(card_names, entity.card_id);
        cached && !cached->empty() && *cached != entity.card_id)
        return *cached;
    if (const card_db::RawCardMeta* meta = cards.find_or_request(entity.card_id)) return meta->name;
    return entity.card_id;
}

PlayerHandCard player_hand_card(const GameState& state, const CardView& cards, const Entity& e) {
    PlayerHandCard card;
    card.entity_id = e.id;
    card.card_id = e.card_id;
    card.zone_pos = e.zone_position;
    card.name = entity_display_name(e, state.card_names, cards);

    // Looked up even for an empty id; that returns nullptr without requesting a refresh.
    const card_db::RawCardMeta* meta = cards.find_or_request(e.card_id);
    if (!e.card_id.empty()) {
        const std::string* cached_en = find_in(state.card_names_en, e.card_id);
        // Here the cached English name comes before card data, the reverse of card_entry.
        if (cached_en && !cached_en->empty() && *cached_en != e.card_id)
            card.name_en = *cached_en;
        else if (meta && !meta->english_name.empty())
            card.name_en = meta->english_name;
    }

    // A live cost tag wins, with negatives shown as 0. Otherwise a positive cached cost, then card
    // data, then the cached value floored at 0. Example: a cached 0 with card cost 3 gives 3.
    if (auto cost = find_tag(e, tag::kCost)) {
        card.cost = non_negative(*cost);
    } else if (!e.card_id.empty()) {
        const int32_t* cached_cost = find_in(state.card_costs, e.card_id);
        if (cached_cost && *cached_cost > 0)
            card.cost = *cached_cost;
        else if (meta)
            card.cost = clamp_i32(meta->cost);
        else
            card.cost = cached_cost ? non_negative(*cached_cost) : 0;
    }

    if (meta) {
        card.rarity = meta->rarity;
    } else if (const std::string* cached =
                   e.card_id.empty() ? nullptr : find_in(state.card_rarities, e.card_id)) {
        card.rarity = *cached;
    } else {
        card.rarity = kFallbackRarity;
    }

    // The coin is always marked created by "The Coin". An entity with a creator is marked created,
    // but the creator's name is filled only if that entity is known. Otherwise a card is created
    // exactly when it was not in the deck.
    if (is_coin_card(e.card_id)) {
        card.is_created = true;
        card.creator_name = kCoinCreatorName;
    } else if (e.creator) {
        card.is_created = true;
        if (auto creator = state.entities.find(*e.creator); creator != state.entities.end())
            card.creator_name = entity_display_name(creator->second, state.card_names, cards);
    } else {
        card.is_created = !e.was_in_deck;
    }

    // If the current turn is earlier than turn_drawn, the result is 0 rather than negative.
    card.turns_in_hand = state.turn >= e.turn_drawn ? clamp_i32(int64_t{state.turn} - e.turn_drawn) : 0;

    if (e.stored_cards) {
        std::vector<TrackedCard> stored;
        // Duplicate ids merge into one entry, raising both counts and keeping first-seen order.
        // Ids missing from card data show the id as their name.
        for (const std::string& id : *e.stored_cards) {
            auto same = std::find_if(stored.begin(), stored.end(),
                                     [&](const TrackedCard& c) { return c.card_id == id; });
            if (same != stored.end()) {
                same->count += 1;
                same->initial_count += 1;
                continue;
            }
            TrackedCard entry;
            entry.card_id = id;
            if (const card_db::RawCardMeta* stored_meta = cards.find_or_request(id)) {
                entry.name = stored_meta->name;
                if (!stored_meta->english_name.empty()) entry.name_en = stored_meta->english_name;
                entry.cost = clamp_i32(stored_meta->cost);
                entry.rarity = stored_meta->rarity;
            } else {
                entry.name = id;
            }
            entry.count = 1;
            entry.initial_count = 1;
            stored.push_back(std::move(entry));
        }
        card.stored_cards = std::move(stored);
    }
    return card;
}

OpponentHandCard opponent_hand_card(const GameState& state, const CardView& cards, const Entity& e) {
    OpponentHandCard card;
    card.entity_id = e.id;
    card.is_coin = is_coin_card(e.card_id);
    card.turn_drawn = clamp_u32(e.turn_drawn);
    // Name and cost come from card_entry when the id is known; otherwise only the entity's name is
    // shown, if any.
    if (!e.card_id.empty()) {
        CardEntry entry = card_entry(state, cards, e.card_id);
        card.card_id = e.card_id;
        card.name = std::move(entry.name);
        card.name_en = std::move(entry.name_en);
        card.cost = entry.cost;
    } else if (!e.name.empty()) {
        card.name = e.name;
    }
    if (e.creator) {
        if (auto creator = state.entities.find(*e.creator); creator != state.entities.end())
            card.created_by = creator->second.name.empty() ? creator->second.card_id : creator->second.name;
    }
    return card;
}

std::optional<OfferedCardEntry> offered_card_entry(const GameState& state, const CardView& cards,
                                                   int32_t entity_id) {
    // An id with no entity yields nullopt, which mulligan_state drops.
    auto found = state.entities.find(entity_id);
    if (found == state.entities.end()) return std::nullopt;
    const Entity& e = found->second;
    OfferedCardEntry entry;
    entry.zone_position = e.zone_position;
    MulliganOfferedCard& card = entry.card;
    card.entity_id = entity_id;
    card.card_id = e.card_id;
    card.is_kept =
        state.mulligan_choice_seen ? state.mulligan_kept.contains(entity_id) : e.zone == zone_names::kHand;
    std::optional<CardEntry> looked_up;
    if (!e.card_id.empty()) {
        looked_up = card_entry(state, cards, e.card_id);
        card.card_name = looked_up->name;
        card.card_name_en = looked_up->name_en;
    } else if (!e.name.empty()) {
        card.card_name = e.name;
    }
    // A cost tag beats the looked-up cost. With neither, cost keeps its default.
    if (auto cost = find_tag(e, tag::kCost))
        card.cost = *cost;
    else if (looked_up)
        card.cost = looked_up->cost;
    return entry;
}

}  // namespace tarnwick::tracker
