/*
 * Turns a TrackerSnapshot, or one SummonPoolContext on its own, into JSON text through JsonWriter.
 * serialize_snapshot and serialize_summon_context pass json::page_json_text a starting buffer size
 * and a callback. write_snapshot then walks the record from the top down, giving each nested
 * record its own writer function and each list to JsonWriter::list with an element writer. Each
 * object is written as key then value in a fixed order, so the order of the key calls is the field
 * order of the output. Absent optional values are written as null rather than left out, so every
 * key is present.
 */
#include "tracker/snapshot/format.hpp"

namespace tarnwick::tracker {
namespace {

using json::JsonWriter;

// Room for a late game's snapshot, so the text grows without copies.
constexpr size_t kSnapshotBytes = 16 * 1024;
// Starting room for a summon context written on its own; a full snapshot holds two of them within
// kSnapshotBytes.
constexpr size_t kSummonContextBytes = 2 * 1024;

// An empty optional writes null, so the key stays in the object instead of being dropped.
template <typename Int>
void write_optional_number(JsonWriter& w, const std::optional<Int>& value) {
    if (value)
        w.number(*value);
    else
        w.null();
}

// A missing list is written as null and an empty one as [], so readers can tell unknown from none.
void write_card_ids(JsonWriter& w, const ContextCardIds& ids) {
    if (!ids) {
        w.null();
        return;
    }
    w.list(*ids, [](JsonWriter& o, const std::string& id) { o.string(id); });
}

// std::map orders its keys by their bytes, which is the order the format asks for.
void write_cost_map(JsonWriter& w, const ContextCostMap& costs) {
    w.open_object();
    // Each card id becomes a key holding the list of its cost values; an empty map gives {}, never
    // null.
    for (const auto& [card_id, values] : costs) {
        w.key_text(card_id);
        w.list(values, [](JsonWriter& o, uint32_t v) { o.number(v); });
    }
    w.close_object();
}

// Writes every HeroSummary field in a fixed key order; a new field needs both its key call and its
// value call here, in that order.
void write_hero_summary(JsonWriter& w, const HeroSummary& hero) {
    w.open_object();
    w.key("entity_id");
    w.number(hero.entity_id);
    w.key("card_id");
    w.string(hero.card_id);
    w.key("name");
    w.string(hero.name);
    w.key("health");
    w.number(hero.health);
    w.key("max_health");
    w.number(hero.max_health);
    w.key("armor");
    w.number(hero.armor);
    w.key("atk");
    w.number(hero.atk);
    w.key("frozen");
    w.boolean(hero.frozen);
    w.key("exhausted");
    w.boolean(hero.exhausted);
    w.key("weapon_name");
    w.string(hero.weapon_name);
    w.key("weapon_atk");
    w.number(hero.weapon_atk);
    w.key("weapon_durability");
    w.number(hero.weapon_durability);
    w.key("attacks_remaining");
    w.number(hero.attacks_remaining);
    w.key("can_attack");
    w.boolean(hero.can_attack);
    w.close_object();
}

// Flags are written as stored in the record; nothing here works out again whether the minion can
// attack.
void write_board_minion(JsonWriter& w, const BoardMinion& m) {
    w.open_object();
    w.key("entity_id");
    w.number(m.entity_id);
    w.key("card_id");
    w.string(m.card_id);
    w.key("name");
    w.string(m.name);
    w.key("atk");
    w.number(m.atk);
    w.key("health");
    w.number(m.health);
    w.key("max_health");
    w.number(m.max_health);
    w.key("zone_pos");
    w.number(m.zone_pos);
    w.key("exhausted");
    w.boolean(m.exhausted);
    w.key("frozen");
    w.boolean(m.frozen);
    w.key("cant_attack");
    w.boolean(m.cant_attack);
    w.key("dormant");
    w.boolean(m.dormant);
    w.key("stealth");
    w.boolean(m.stealth);
    w.key("divine_shield");
    w.boolean(m.divine_shield);
    w.key("charge");
    w.boolean(m.charge);
    w.key("rush");
    w.boolean(m.rush);
    w.key("windfury");
    w.boolean(m.windfury);
    w.key("mega_windfury");
    w.boolean(m.mega_windfury);
    w.key("attacks_this_turn");
    w.number(m.attacks_this_turn);
    w.key("attacks_remaining");
    w.number(m.attacks_remaining);
    w.key("can_attack_hero");
    w.boolean(m.can_attack_hero);
    w.key("taunt");
    w.boolean(m.taunt);
    w.close_object();
}

// Serves both the player's board damage and the opponent's potential damage; for the latter the
// lethal and taunt fields hold the defaults that compute_potential_damage leaves unset.
void write_board_damage(JsonWriter& w, const BoardDamage& d) {
    w.open_object();
    w.key("available_face_damage");
    w.number(d.available_face_damage);
    w.key("minion_total_attack");
    w.number(d.minion_total_attack);
    w.key("hero_attack");
    w.number(d.hero_attack);
    w.key("total_board_attack");
    w.number(d.total_board_attack);
    w.key("rush_only_damage");
    w.number(d.rush_only_damage);
    w.key("is_lethal");
    w.boolean(d.is_lethal);
    w.key("lethal_diff");
    w.number(d.lethal_diff);
    w.key("opponent_has_taunt");
    w.boolean(d.opponent_has_taunt);
    w.key("opponent_taunt_hp");
    w.number(d.opponent_taunt_hp);
    w.key("lethal_blocked_by_taunt");
    w.boolean(d.lethal_blocked_by_taunt);
    w.close_object();
}

}  // namespace

// Has external linkage, unlike its neighbours. It is the element writer for deck cards, the
// opponent's played cards, the player's other cards and the cards stored in hand cards.
void write_tracked_card(JsonWriter& w, const TrackedCard& c) {
    w.open_object();
    w.key("card_id");
    w.string(c.card_id);
    w.key("name");
    w.string(c.name);
    w.key("name_en");
    w.optional_string(c.name_en);
    w.key("cost");
    w.number(c.cost);
    w.key("rarity");
    w.string(c.rarity);
    w.key("count");
    w.number(c.count);
    w.key("initial_count");
    w.number(c.initial_count);
    w.close_object();
}

namespace {

// remaining_count and total_count are written as stored, not counted again from cards.
void write_deck_progress(JsonWriter& w, const DeckProgress& deck) {
    w.open_object();
    w.key("cards");
    w.list(deck.cards, write_tracked_card);
    w.key("remaining_count");
    w.number(deck.remaining_count);
    w.key("total_count");
    w.number(deck.total_count);
    w.close_object();
}

// A hidden opponent card may have no id, name or cost, and each missing one comes out as null;
// turn_drawn and is_coin are always written.
void write_opponent_hand_card(JsonWriter& w, const OpponentHandCard& c) {
    w.open_object();
    w.key("entity_id");
    w.number(c.entity_id);
    w.key("card_id");
    w.optional_string(c.card_id);
    w.key("name");
    w.optional_string(c.name);
    w.key("name_en");
    w.optional_string(c.name_en);
    w.key("cost");
    write_optional_number(w, c.cost);
    w.key("turn_drawn");
    w.number(c.turn_drawn);
    w.key("is_coin");
    w.boolean(c.is_coin);
    w.key("created_by");
    w.optional_string(c.created_by);
    w.close_object();
}

void write_player_hand_card(JsonWriter& w, const PlayerHandCard& c) {
    w.open_object();
    w.key("entity_id");
    w.number(c.entity_id);
    w.key("card_id");
    w.string(c.card_id);
    w.key("name");
    w.string(c.name);
    w.key("name_en");
    w.optional_string(c.name_en);
    w.key("cost");
    w.number(c.cost);
    w.key("zone_pos");
    w.number(c.zone_pos);
    w.key("rarity");
    w.string(c.rarity);
    w.key("is_created");
    w.boolean(c.is_created);
    w.key("creator_name");
    w.optional_string(c.creator_name);
    w.key("turns_in_hand");
    w.number(c.turns_in_hand);
    w.key("stored_cards");
    // null when the record holds no stored cards, else a list that may be empty.
    if (c.stored_cards)
        w.list(*c.stored_cards, write_tracked_card);
    else
        w.null();
    w.close_object();
}

// The keys here are card_name and card_name_en, not the name and name_en used by the other card
// records.
void write_offered_card(JsonWriter& w, const MulliganOfferedCard& c) {
    w.open_object();
    w.key("entity_id");
    w.number(c.entity_id);
    w.key("card_id");
    w.string(c.card_id);
    w.key("card_name");
    w.optional_string(c.card_name);
    w.key("card_name_en");
    w.optional_string(c.card_name_en);
    w.key("cost");
    write_optional_number(w, c.cost);
    w.key("is_kept");
    w.boolean(c.is_kept);
    w.close_object();
}

// offered_cards is always a list, empty when nothing is offered.
void write_mulligan_state(JsonWriter& w, const MulliganState& state) {
    w.open_object();
    w.key("is_mulligan_active");
    w.boolean(state.is_mulligan_active);
    w.key("is_mulligan_done");
    w.boolean(state.is_mulligan_done);
    w.key("offered_cards");
    w.list(state.offered_cards, write_offered_card);
    w.close_object();
}

}  // namespace

// Each of the twelve card id lists is null or a list, each of the six cost maps is always an
// object, and each of the six numbers is null when absent; hero_class is always a string.
void write_summon_context(JsonWriter& w, const SummonPoolContext& c) {
    w.open_object();
    w.key("deck");
    write_card_ids(w, c.deck);
    w.key("hand");
    write_card_ids(w, c.hand);
    w.key("dead");
    write_card_ids(w, c.dead);
    w.key("dead_this_turn");
    write_card_ids(w, c.dead_this_turn);
    w.key("discarded");
    write_card_ids(w, c.discarded);
    w.key("board");
    write_card_ids(w, c.board);
    w.key("damaged_board");
    write_card_ids(w, c.damaged_board);
    w.key("opponent_hand");
    write_card_ids(w, c.opponent_hand);
    w.key("opponent_deck");
    write_card_ids(w, c.opponent_deck);
    w.key("opponent_board");
    write_card_ids(w, c.opponent_board);
    w.key("opponent_dead");
    write_card_ids(w, c.opponent_dead);
    w.key("played_created");
    write_card_ids(w, c.played_created);
    w.key("hand_costs");
    write_cost_map(w, c.hand_costs);
    w.key("deck_costs");
    write_cost_map(w, c.deck_costs);
    w.key("board_costs");
    write_cost_map(w, c.board_costs);
    w.key("opponent_hand_costs");
    write_cost_map(w, c.opponent_hand_costs);
    w.key("opponent_deck_costs");
    write_cost_map(w, c.opponent_deck_costs);
    w.key("opponent_board_costs");
    write_cost_map(w, c.opponent_board_costs);
    w.key("hero_class");
    w.string(c.hero_class);
    w.key("hand_size");
    write_optional_number(w, c.hand_size);
    w.key("armor");
    write_optional_number(w, c.armor);
    w.key("weapon_attack");
    write_optional_number(w, c.weapon_attack);
    w.key("mana");
    write_optional_number(w, c.mana);
    w.key("corpses");
    write_optional_number(w, c.corpses);
    w.key("spell_damage");
    write_optional_number(w, c.spell_damage);
    w.close_object();
}

// The top-level object, in a fixed key order; both summon contexts go through
// write_summon_context, the same function serialize_summon_context uses.
void write_snapshot(JsonWriter& w, const TrackerSnapshot& s) {
    w.open_object();
    w.key("in_match");
    w.boolean(s.in_match);
    w.key("match_generation");
    w.number(s.match_generation);
    w.key("game_type");
    w.string(s.game_type);
    w.key("turn");
    w.number(s.turn);
    w.key("is_player_turn");
    w.boolean(s.is_player_turn);
    w.key("player_name");
    w.string(s.player_name);
    w.key("opponent_name");
    w.string(s.opponent_name);
    w.key("player_class");
    w.string(s.player_class);
    w.key("opponent_class");
    w.string(s.opponent_class);
    w.key("player_hero");
    write_hero_summary(w, s.player_hero);
    w.key("opponent_hero");
    write_hero_summary(w, s.opponent_hero);
    w.key("player_board");
    // Both boards share write_board_minion, so their objects have the same keys.
    w.list(s.player_board, write_board_minion);
    w.key("opponent_board");
    w.list(s.opponent_board, write_board_minion);
    w.key("player_board_damage");
    write_board_damage(w, s.player_board_damage);
    w.key("opponent_potential_damage");
    write_board_damage(w, s.opponent_potential_damage);
    w.key("player_deck");
    write_deck_progress(w, s.player_deck);
    w.key("opponent_played_cards");
    w.list(s.opponent_played_cards, write_tracked_card);
    w.key("opponent_hand");
    w.list(s.opponent_hand, write_opponent_hand_card);
    w.key("player_hand");
    w.list(s.player_hand, write_player_hand_card);
    w.key("player_other");
    w.list(s.player_other, write_tracked_card);
    w.key("player_summon_context");
    write_summon_context(w, s.player_summon_context);
    w.key("opponent_summon_context");
    write_summon_context(w, s.opponent_summon_context);
    w.key("deck_name");
    w.optional_string(s.deck_name);
    w.key("opponent_deck_count");
    w.number(s.opponent_deck_count);
    w.key("mulligan_state");
    write_mulligan_state(w, s.mulligan_state);
    // The match result and both ranks are null while the record holds none.
    w.key("match_result");
    w.optional_string(s.match_result);
    w.key("player_rank");
    w.optional_string(s.player_rank);
    w.key("opponent_rank");
    w.optional_string(s.opponent_rank);
    w.close_object();
}

// Writes the context as its own JSON text, starting from kSummonContextBytes of room.
std::string serialize_summon_context(const SummonPoolContext& context) {
    return json::page_json_text(kSummonContextBytes,
                                [&](JsonWriter& w) { write_summon_context(w, context); });
}

// Writes the whole snapshot, starting from kSnapshotBytes of room.
std::string serialize_snapshot(const TrackerSnapshot& snapshot) {
    return json::page_json_text(kSnapshotBytes, [&](JsonWriter& w) { write_snapshot(w, snapshot); });
}

}  // namespace tarnwick::tracker
