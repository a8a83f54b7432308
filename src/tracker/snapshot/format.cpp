#include "tracker/snapshot/format.hpp"

#include <charconv>

#include "base/utf8.hpp"
#include "card_db/canonical.hpp"

namespace tarnwick::tracker {
namespace {

// Texts come from the log and the card data, both checked for UTF-8 on the
// way in; a text that still is not well-formed is written with U+FFFD in
// place of each bad sequence, so the page's JSON reader never meets broken
// text.
void append_string(std::string& out, std::string_view text) {
    if (is_valid_utf8(text.data(), text.size())) {
        card_db::append_json_string(out, text);
    } else {
        card_db::append_json_string(out, utf8_lossy(text));
    }
}

template <typename Int>
void append_int(std::string& out, Int value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// `"key":`, preceded by a comma unless it is the object's first key.
void key(std::string& out, const char* name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) append_string(out, *text);
    else out += "null";
}

template <typename Int>
void append_optional_int(std::string& out, const std::optional<Int>& value) {
    if (value) append_int(out, *value);
    else out += "null";
}

template <typename T, typename Append>
void append_list(std::string& out, const std::vector<T>& items, Append append) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append(out, items[i]);
    }
    out += ']';
}

void append_card_ids(std::string& out, const ContextCardIds& ids) {
    if (!ids) {
        out += "null";
        return;
    }
    append_list(out, *ids, [](std::string& o, const std::string& id) { append_string(o, id); });
}

// std::map orders its keys by their bytes, which is the order the format asks for.
void append_cost_map(std::string& out, const ContextCostMap& costs) {
    out += '{';
    bool first = true;
    for (const auto& [card_id, values] : costs) {
        if (!first) out += ',';
        first = false;
        append_string(out, card_id);
        out += ':';
        append_list(out, values, [](std::string& o, uint32_t v) { append_int(o, v); });
    }
    out += '}';
}

}  // namespace

void append_hero_summary(std::string& out, const HeroSummary& hero) {
    out += '{';
    key(out, "entity_id", true);
    append_int(out, hero.entity_id);
    key(out, "card_id");
    append_string(out, hero.card_id);
    key(out, "name");
    append_string(out, hero.name);
    key(out, "health");
    append_int(out, hero.health);
    key(out, "max_health");
    append_int(out, hero.max_health);
    key(out, "armor");
    append_int(out, hero.armor);
    key(out, "atk");
    append_int(out, hero.atk);
    key(out, "frozen");
    append_bool(out, hero.frozen);
    key(out, "exhausted");
    append_bool(out, hero.exhausted);
    key(out, "weapon_name");
    append_string(out, hero.weapon_name);
    key(out, "weapon_atk");
    append_int(out, hero.weapon_atk);
    key(out, "weapon_durability");
    append_int(out, hero.weapon_durability);
    key(out, "attacks_remaining");
    append_int(out, hero.attacks_remaining);
    key(out, "can_attack");
    append_bool(out, hero.can_attack);
    out += '}';
}

void append_board_minion(std::string& out, const BoardMinion& m) {
    out += '{';
    key(out, "entity_id", true);
    append_int(out, m.entity_id);
    key(out, "card_id");
    append_string(out, m.card_id);
    key(out, "name");
    append_string(out, m.name);
    key(out, "atk");
    append_int(out, m.atk);
    key(out, "health");
    append_int(out, m.health);
    key(out, "max_health");
    append_int(out, m.max_health);
    key(out, "zone_pos");
    append_int(out, m.zone_pos);
    key(out, "exhausted");
    append_bool(out, m.exhausted);
    key(out, "frozen");
    append_bool(out, m.frozen);
    key(out, "cant_attack");
    append_bool(out, m.cant_attack);
    key(out, "dormant");
    append_bool(out, m.dormant);
    key(out, "stealth");
    append_bool(out, m.stealth);
    key(out, "divine_shield");
    append_bool(out, m.divine_shield);
    key(out, "charge");
    append_bool(out, m.charge);
    key(out, "rush");
    append_bool(out, m.rush);
    key(out, "windfury");
    append_bool(out, m.windfury);
    key(out, "mega_windfury");
    append_bool(out, m.mega_windfury);
    key(out, "attacks_this_turn");
    append_int(out, m.attacks_this_turn);
    key(out, "attacks_remaining");
    append_int(out, m.attacks_remaining);
    key(out, "can_attack_hero");
    append_bool(out, m.can_attack_hero);
    key(out, "taunt");
    append_bool(out, m.taunt);
    out += '}';
}

void append_board_damage(std::string& out, const BoardDamage& d) {
    out += '{';
    key(out, "available_face_damage", true);
    append_int(out, d.available_face_damage);
    key(out, "minion_total_attack");
    append_int(out, d.minion_total_attack);
    key(out, "hero_attack");
    append_int(out, d.hero_attack);
    key(out, "total_board_attack");
    append_int(out, d.total_board_attack);
    key(out, "rush_only_damage");
    append_int(out, d.rush_only_damage);
    key(out, "is_lethal");
    append_bool(out, d.is_lethal);
    key(out, "lethal_diff");
    append_int(out, d.lethal_diff);
    key(out, "opponent_has_taunt");
    append_bool(out, d.opponent_has_taunt);
    key(out, "opponent_taunt_hp");
    append_int(out, d.opponent_taunt_hp);
    key(out, "lethal_blocked_by_taunt");
    append_bool(out, d.lethal_blocked_by_taunt);
    out += '}';
}

void append_tracked_card(std::string& out, const TrackedCard& c) {
    out += '{';
    key(out, "card_id", true);
    append_string(out, c.card_id);
    key(out, "name");
    append_string(out, c.name);
    key(out, "name_en");
    append_optional_string(out, c.name_en);
    key(out, "cost");
    append_int(out, c.cost);
    key(out, "rarity");
    append_string(out, c.rarity);
    key(out, "count");
    append_int(out, c.count);
    key(out, "initial_count");
    append_int(out, c.initial_count);
    out += '}';
}

void append_deck_progress(std::string& out, const DeckProgress& deck) {
    out += '{';
    key(out, "cards", true);
    append_list(out, deck.cards, append_tracked_card);
    key(out, "remaining_count");
    append_int(out, deck.remaining_count);
    key(out, "total_count");
    append_int(out, deck.total_count);
    out += '}';
}

void append_opponent_hand_card(std::string& out, const OpponentHandCard& c) {
    out += '{';
    key(out, "entity_id", true);
    append_int(out, c.entity_id);
    key(out, "card_id");
    append_optional_string(out, c.card_id);
    key(out, "name");
    append_optional_string(out, c.name);
    key(out, "name_en");
    append_optional_string(out, c.name_en);
    key(out, "cost");
    append_optional_int(out, c.cost);
    key(out, "turn_drawn");
    append_int(out, c.turn_drawn);
    key(out, "is_coin");
    append_bool(out, c.is_coin);
    key(out, "created_by");
    append_optional_string(out, c.created_by);
    out += '}';
}

void append_player_hand_card(std::string& out, const PlayerHandCard& c) {
    out += '{';
    key(out, "entity_id", true);
    append_int(out, c.entity_id);
    key(out, "card_id");
    append_string(out, c.card_id);
    key(out, "name");
    append_string(out, c.name);
    key(out, "name_en");
    append_optional_string(out, c.name_en);
    key(out, "cost");
    append_int(out, c.cost);
    key(out, "zone_pos");
    append_int(out, c.zone_pos);
    key(out, "rarity");
    append_string(out, c.rarity);
    key(out, "is_created");
    append_bool(out, c.is_created);
    key(out, "creator_name");
    append_optional_string(out, c.creator_name);
    key(out, "turns_in_hand");
    append_int(out, c.turns_in_hand);
    key(out, "stored_cards");
    if (c.stored_cards) append_list(out, *c.stored_cards, append_tracked_card);
    else out += "null";
    out += '}';
}

void append_offered_card(std::string& out, const MulliganOfferedCard& c) {
    out += '{';
    key(out, "entity_id", true);
    append_int(out, c.entity_id);
    key(out, "card_id");
    append_string(out, c.card_id);
    key(out, "card_name");
    append_optional_string(out, c.card_name);
    key(out, "card_name_en");
    append_optional_string(out, c.card_name_en);
    key(out, "cost");
    append_optional_int(out, c.cost);
    key(out, "is_kept");
    append_bool(out, c.is_kept);
    out += '}';
}

void append_mulligan_state(std::string& out, const MulliganState& state) {
    out += '{';
    key(out, "is_mulligan_active", true);
    append_bool(out, state.is_mulligan_active);
    key(out, "is_mulligan_done");
    append_bool(out, state.is_mulligan_done);
    key(out, "offered_cards");
    append_list(out, state.offered_cards, append_offered_card);
    out += '}';
}

void append_summon_context(std::string& out, const SummonPoolContext& c) {
    out += '{';
    key(out, "deck", true);
    append_card_ids(out, c.deck);
    key(out, "hand");
    append_card_ids(out, c.hand);
    key(out, "dead");
    append_card_ids(out, c.dead);
    key(out, "dead_this_turn");
    append_card_ids(out, c.dead_this_turn);
    key(out, "discarded");
    append_card_ids(out, c.discarded);
    key(out, "board");
    append_card_ids(out, c.board);
    key(out, "damaged_board");
    append_card_ids(out, c.damaged_board);
    key(out, "opponent_hand");
    append_card_ids(out, c.opponent_hand);
    key(out, "opponent_deck");
    append_card_ids(out, c.opponent_deck);
    key(out, "opponent_board");
    append_card_ids(out, c.opponent_board);
    key(out, "opponent_dead");
    append_card_ids(out, c.opponent_dead);
    key(out, "played_created");
    append_card_ids(out, c.played_created);
    key(out, "hand_costs");
    append_cost_map(out, c.hand_costs);
    key(out, "deck_costs");
    append_cost_map(out, c.deck_costs);
    key(out, "board_costs");
    append_cost_map(out, c.board_costs);
    key(out, "opponent_hand_costs");
    append_cost_map(out, c.opponent_hand_costs);
    key(out, "opponent_deck_costs");
    append_cost_map(out, c.opponent_deck_costs);
    key(out, "opponent_board_costs");
    append_cost_map(out, c.opponent_board_costs);
    key(out, "hero_class");
    append_string(out, c.hero_class);
    key(out, "hand_size");
    append_optional_int(out, c.hand_size);
    key(out, "armor");
    append_optional_int(out, c.armor);
    key(out, "weapon_attack");
    append_optional_int(out, c.weapon_attack);
    key(out, "mana");
    append_optional_int(out, c.mana);
    key(out, "corpses");
    append_optional_int(out, c.corpses);
    key(out, "spell_damage");
    append_optional_int(out, c.spell_damage);
    out += '}';
}

std::string serialize_summon_context(const SummonPoolContext& context) {
    std::string out;
    append_summon_context(out, context);
    return out;
}

void append_snapshot(std::string& out, const TrackerSnapshot& s) {
    out += '{';
    key(out, "in_match", true);
    append_bool(out, s.in_match);
    key(out, "match_generation");
    append_int(out, s.match_generation);
    key(out, "game_type");
    append_string(out, s.game_type);
    key(out, "turn");
    append_int(out, s.turn);
    key(out, "is_player_turn");
    append_bool(out, s.is_player_turn);
    key(out, "player_name");
    append_string(out, s.player_name);
    key(out, "opponent_name");
    append_string(out, s.opponent_name);
    key(out, "player_class");
    append_string(out, s.player_class);
    key(out, "opponent_class");
    append_string(out, s.opponent_class);
    key(out, "player_hero");
    append_hero_summary(out, s.player_hero);
    key(out, "opponent_hero");
    append_hero_summary(out, s.opponent_hero);
    key(out, "player_board");
    append_list(out, s.player_board, append_board_minion);
    key(out, "opponent_board");
    append_list(out, s.opponent_board, append_board_minion);
    key(out, "player_board_damage");
    append_board_damage(out, s.player_board_damage);
    key(out, "opponent_potential_damage");
    append_board_damage(out, s.opponent_potential_damage);
    key(out, "player_deck");
    append_deck_progress(out, s.player_deck);
    key(out, "opponent_played_cards");
    append_list(out, s.opponent_played_cards, append_tracked_card);
    key(out, "opponent_hand");
    append_list(out, s.opponent_hand, append_opponent_hand_card);
    key(out, "player_hand");
    append_list(out, s.player_hand, append_player_hand_card);
    key(out, "player_other");
    append_list(out, s.player_other, append_tracked_card);
    key(out, "player_summon_context");
    append_summon_context(out, s.player_summon_context);
    key(out, "opponent_summon_context");
    append_summon_context(out, s.opponent_summon_context);
    key(out, "deck_name");
    append_optional_string(out, s.deck_name);
    key(out, "opponent_deck_count");
    append_int(out, s.opponent_deck_count);
    key(out, "mulligan_state");
    append_mulligan_state(out, s.mulligan_state);
    key(out, "match_result");
    append_optional_string(out, s.match_result);
    key(out, "player_rank");
    append_optional_string(out, s.player_rank);
    key(out, "opponent_rank");
    append_optional_string(out, s.opponent_rank);
    out += '}';
}

std::string serialize_snapshot(const TrackerSnapshot& snapshot) {
    std::string out;
    out.reserve(16 * 1024);
    append_snapshot(out, snapshot);
    return out;
}

nlohmann::ordered_json snapshot_json(const TrackerSnapshot& snapshot) {
    // The writer only produces well-formed JSON, so the parse cannot fail.
    return nlohmann::ordered_json::parse(serialize_snapshot(snapshot));
}

}  // namespace tarnwick::tracker
