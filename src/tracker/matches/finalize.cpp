#include "tracker/matches/finalize.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "card_data/lookup.hpp"

namespace tarnwick::tracker {
namespace {

// The readers below answer the same questions the snapshot asks of the game
// state (the hero's class, the seen deck cards, a card's entry). They are kept
// private here so that this file stands on the game state alone.

constexpr const char* kUnknownClass = "UNKNOWN";

struct HeroRow {
    const char* class_name;
    const char* hero_id;
    const char* alternative_id;  // may be null
};

constexpr HeroRow kHeroRows[] = {
    {"WARRIOR", "HERO_01", "CS2_035"}, {"SHAMAN", "HERO_02", "CS2_026"},  {"ROGUE", "HERO_03", "CS2_046"},
    {"PALADIN", "HERO_04", "CS2_042"}, {"HUNTER", "HERO_05", "CS2_041"},  {"DRUID", "HERO_06", "CS2_017"},
    {"WARLOCK", "HERO_07", "CS2_032"}, {"MAGE", "HERO_08", "CS2_022"},    {"PRIEST", "HERO_09", "CS2_029"},
    {"DEMONHUNTER", "HERO_10", nullptr}, {"DEATHKNIGHT", "HERO_11", nullptr},
};

std::string class_of_hero_card(std::string_view card_id) {
    if (card_id.empty()) return kUnknownClass;
    std::string upper(card_id);
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    // Checked first, so that the "HUNTER" inside it does not decide.
    if (upper.find("DEMONHUNTER") != std::string::npos) return "DEMONHUNTER";
    for (const HeroRow& row : kHeroRows) {
        bool by_prefix = upper.size() >= 7 && (upper.starts_with(row.hero_id) ||
                                                (row.alternative_id && upper.starts_with(row.alternative_id)));
        if (by_prefix || upper.find(row.class_name) != std::string::npos ||
            upper.find(row.hero_id) != std::string::npos)
            return row.class_name;
    }
    return kUnknownClass;
}

// The game's CLASS tag values.
std::string class_of_tag_value(int32_t value) {
    switch (value) {
        case 1: return "DEATHKNIGHT";
        case 2: return "DRUID";
        case 3: return "HUNTER";
        case 4: return "MAGE";
        case 5: return "PALADIN";
        case 6: return "PRIEST";
        case 7: return "ROGUE";
        case 8: return "SHAMAN";
        case 9: return "WARLOCK";
        case 10: return "WARRIOR";
        case 14: return "DEMONHUNTER";
        default: return kUnknownClass;
    }
}

int32_t tag_or_zero(const Entity& entity, const char* tag) {
    auto found = entity.tags.find(tag);
    return found == entity.tags.end() ? 0 : found->second;
}

std::optional<std::string> class_tag_of(const GameState& state, int32_t entity_id) {
    auto entity = state.entities.find(entity_id);
    if (entity == state.entities.end()) return std::nullopt;
    auto tag = entity->second.tags.find("CLASS");
    if (tag == entity->second.tags.end()) return std::nullopt;
    return class_of_tag_value(tag->second);
}

// A side's class: from its hero in play, the hero's CLASS tag, the player
// entity's CLASS tag, and at last any hero or hero power of that side.
std::string side_class(const GameState& state, int32_t side) {
    const Entity* hero = nullptr;
    for (const auto& [id, entity] : state.entities) {
        if (entity.controller == side && entity.zone == "PLAY" && entity.card_type == "HERO") {
            hero = &entity;
            break;
        }
    }
    const std::string hero_card = hero ? hero->card_id : std::string();
    const int32_t hero_id = hero ? hero->id : 0;

    std::string name = class_of_hero_card(hero_card);
    if (name != kUnknownClass) return name;
    if (auto by_tag = class_tag_of(state, hero_id); by_tag && *by_tag != kUnknownClass) return *by_tag;
    if (auto player = state.players.find(side); player != state.players.end()) {
        if (auto by_tag = class_tag_of(state, player->second.entity_id); by_tag && *by_tag != kUnknownClass)
            return *by_tag;
    }
    for (const auto& [id, entity] : state.entities) {
        if (entity.controller != side || (entity.card_type != "HERO" && entity.card_type != "HERO_POWER")) continue;
        name = class_of_tag_value(tag_or_zero(entity, "CLASS"));
        if (name == kUnknownClass) name = class_of_hero_card(entity.card_id);
        if (name != kUnknownClass) return name;
    }
    return kUnknownClass;
}

bool is_coin(std::string_view card_id) {
    return card_id.find("COIN") != std::string_view::npos || card_id == "GAME_005";
}

// The local player's deck cards seen so far, one entry per sighting.
std::vector<std::string> seen_deck_cards(const GameState& state) {
    const int32_t player = state.local_player == 2 ? 2 : 1;
    std::vector<std::string> seen;
    if (!state.starting_deck_entities.empty()) {
        for (const auto& [id, record] : state.starting_deck_entities) {
            if (record.controller != player || record.card_id.empty()) continue;
            auto entity = state.entities.find(id);
            if (entity == state.entities.end()) continue;
            const Entity& e = entity->second;
            if (e.controller != record.controller || e.zone != "DECK" || e.card_id != record.card_id)
                seen.push_back(record.card_id);
        }
        return seen;
    }
    for (const auto& [id, e] : state.entities) {
        if (e.controller != player || e.zone == "DECK" || e.creator) continue;
        if (e.card_id.empty() || is_coin(e.card_id) || e.card_id.starts_with("player")) continue;
        if (e.card_type == "ENCHANTMENT" || e.card_type == "HERO_POWER" || e.card_type == "HERO") continue;
        seen.push_back(e.card_id);
    }
    return seen;
}

bool deck_conflict(const GameState& state) {
    if (state.known_deck_cards.empty() || !state.in_match) return false;
    std::map<std::string, int32_t> counts;
    for (const std::string& card : seen_deck_cards(state)) ++counts[card];
    for (const auto& [card, count] : counts) {
        auto known = state.known_deck_cards.find(card);
        if (known == state.known_deck_cards.end() || known->second < count) return true;
    }
    return false;
}

template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Name, English name, cost and rarity of a card id: the card data's record,
// else the game state's per-card caches. A miss asks for fresh card data.
MatchDeckCard card_entry(const GameState& state, const std::string& card_id) {
    MatchDeckCard card;
    card.card_id = card_id;
    const std::string* cached_en = find_in(state.card_names_en, card_id);
    if (auto meta = card_data::lookup_card(card_id)) {
        card.name = meta->n;
        if (!meta->e.empty())
            card.name_en = meta->e;
        else if (cached_en)
            card.name_en = *cached_en;
        card.cost = static_cast<int32_t>(meta->c);
        card.rarity = meta->r;
        return card;
    }
    if (!card_id.empty()) card_data::card_data_refresh_requested().store(true);
    const std::string* cached_name = find_in(state.card_names, card_id);
    card.name = cached_name && !cached_name->empty() && *cached_name != card_id ? *cached_name : card_id;
    if (cached_en) card.name_en = *cached_en;
    const int32_t* cached_cost = find_in(state.card_costs, card_id);
    card.cost = cached_cost ? *cached_cost : 0;
    const std::string* cached_rarity = find_in(state.card_rarities, card_id);
    card.rarity = cached_rarity ? *cached_rarity : "COMMON";
    return card;
}

std::vector<MulliganRecordItem> mulligan_items(const GameState& state) {
    std::vector<MulliganRecordItem> items;
    if (state.mulligan_done) {
        for (const MulliganOfferedCard& offered : state.mulligan_offer) items.push_back({offered.card_id, offered.is_kept});
        return items;
    }
    // Before the mulligan is done: the opening hand as the live view shows it,
    // in hand order.
    struct Offered {
        MulliganRecordItem item;
        int32_t zone_position;
    };
    std::vector<Offered> offered;
    for (int32_t id : state.starting_hand) {
        auto entity = state.entities.find(id);
        if (entity == state.entities.end()) continue;
        const Entity& e = entity->second;
        bool kept = state.mulligan_choice_seen ? state.mulligan_kept.contains(id) : e.zone == "HAND";
        if (!e.card_id.empty() && !card_data::lookup_card(e.card_id))
            card_data::card_data_refresh_requested().store(true);
        offered.push_back({{e.card_id, kept}, e.zone_position});
    }
    std::stable_sort(offered.begin(), offered.end(),
                     [](const Offered& a, const Offered& b) { return a.zone_position < b.zone_position; });
    for (Offered& o : offered) items.push_back(std::move(o.item));
    return items;
}

}  // namespace

std::string short_match_id(const GameState& state, uint64_t now_seconds) {
    std::string middle;
    if (state.last_log_time.empty()) {
        middle = std::to_string(now_seconds);
    } else {
        for (char ch : state.last_log_time) {
            if (ch != ':') middle += ch;
        }
    }
    return "m_" + middle + "_" + std::to_string(state.turn);
}

std::string hashed_match_id(const GameState& state) {
    return "m_" + sha256_hex(state.log_path + "|" + state.game_start_time + "|" + std::to_string(state.local_player));
}

std::vector<MatchDeckCard> match_deck_cards(const GameState& state) {
    std::map<std::string, int32_t> copies;  // ordered by card id bytes
    if (!state.known_deck_cards.empty()) {
        copies.insert(state.known_deck_cards.begin(), state.known_deck_cards.end());
    } else {
        for (const auto& [id, record] : state.starting_deck_entities) {
            if (record.controller == state.local_player && !record.card_id.empty()) ++copies[record.card_id];
        }
    }
    std::vector<MatchDeckCard> cards;
    for (const auto& [card_id, count] : copies) {
        if (count <= 0 || card_id.find("COIN") != std::string::npos || card_id == "GAME_005" ||
            card_id.starts_with("HERO_"))
            continue;
        MatchDeckCard card = card_entry(state, card_id);
        card.count = count;
        cards.push_back(std::move(card));
    }
    return cards;
}

MatchRecord clone_match_record(const MatchRecord& record) { return record; }

void finalize_match(GameState& state) {
    if (!state.result || state.local_player == 0 || state.match_finalized) return;
    const int32_t local = state.local_player;
    const int32_t opponent = local == 2 ? 1 : 2;
    const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, unix_time_seconds()));

    MatchRecord r;
    const std::string short_id = short_match_id(state, now);
    r.id = !state.log_path.empty() && !state.game_start_time.empty() ? hashed_match_id(state) : short_id;
    if (short_id != r.id) r.legacy_id = short_id;
    r.format = state.format.empty() ? "FT_UNKNOWN" : state.format;
    r.match_type = state.game_type;
    r.player_class = side_class(state, local);
    r.opponent_class = side_class(state, opponent);
    r.result = *state.result;
    r.turns = static_cast<uint32_t>(std::max<int32_t>(0, state.turn));
    r.created_at = now;
    r.mulligan_cards = mulligan_items(state);
    r.player_rank = state.player_rank;
    r.opponent_rank = state.opponent_rank;
    r.deck_name = state.known_deck_name;
    r.deck_complete = !state.known_deck_cards.empty() && !deck_conflict(state);
    r.deck_cards = match_deck_cards(state);
    r.synced = false;
    r.telemetry_version = 0;
    state.pending_match = std::move(r);
    state.match_finalized = true;
}

}  // namespace tarnwick::tracker
