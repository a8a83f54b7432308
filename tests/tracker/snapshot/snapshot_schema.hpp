// A strict reader of the snapshot's JSON for the tests: every record must
// hold exactly its keys, in their order, each with its JSON type (integers
// within their width, null only where the format allows it). Returns the
// first fault as a path and a reason, or an empty text for a valid snapshot.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Each value names a JSON shape that check_value accepts. Only the OrNull kinds and CardIdsOrNull
// accept null. Record, RecordList and RecordListOrNull also need the Field to point at a nested
// field list.
enum class Kind {
    Bool,
    I32,
    U32,
    U64,
    Text,
    TextOrNull,
    I32OrNull,
    U32OrNull,
    CardIdsOrNull,
    CostMap,
    Record,
    RecordList,
    RecordListOrNull
};

// One expected key. A field's position in its vector is the position its key must hold in the
// object. record is read only for the Record and list kinds and must be set for them; other kinds
// leave it null.
struct Field {
    const char* key;
    Kind kind;
    const std::vector<Field>* record = nullptr;
};

// Shared by player_hero and opponent_hero. check_record compares keys by index, so this order must
// match the emitted order exactly, not just the set of keys.
inline const std::vector<Field> kHero = {{"entity_id", Kind::I32},
                                         {"card_id", Kind::Text},
                                         {"name", Kind::Text},
                                         {"health", Kind::I32},
                                         {"max_health", Kind::I32},
                                         {"armor", Kind::I32},
                                         {"atk", Kind::I32},
                                         {"frozen", Kind::Bool},
                                         {"exhausted", Kind::Bool},
                                         {"weapon_name", Kind::Text},
                                         {"weapon_atk", Kind::I32},
                                         {"weapon_durability", Kind::I32},
                                         {"attacks_remaining", Kind::I32},
                                         {"can_attack", Kind::Bool}};
// Checks every entry of both player_board and opponent_board.
inline const std::vector<Field> kMinion = {{"entity_id", Kind::I32},
                                           {"card_id", Kind::Text},
                                           {"name", Kind::Text},
                                           {"atk", Kind::I32},
                                           {"health", Kind::I32},
                                           {"max_health", Kind::I32},
                                           {"zone_pos", Kind::I32},
                                           {"exhausted", Kind::Bool},
                                           {"frozen", Kind::Bool},
                                           {"cant_attack", Kind::Bool},
                                           {"dormant", Kind::Bool},
                                           {"stealth", Kind::Bool},
                                           {"divine_shield", Kind::Bool},
                                           {"charge", Kind::Bool},
                                           {"rush", Kind::Bool},
                                           {"windfury", Kind::Bool},
                                           {"mega_windfury", Kind::Bool},
                                           {"attacks_this_turn", Kind::I32},
                                           {"attacks_remaining", Kind::I32},
                                           {"can_attack_hero", Kind::Bool},
                                           {"taunt", Kind::Bool}};
// Used for player_board_damage and opponent_potential_damage. Every number is I32, so a negative
// lethal_diff passes.
inline const std::vector<Field> kDamage = {
    {"available_face_damage", Kind::I32}, {"minion_total_attack", Kind::I32},
    {"hero_attack", Kind::I32},           {"total_board_attack", Kind::I32},
    {"rush_only_damage", Kind::I32},      {"is_lethal", Kind::Bool},
    {"lethal_diff", Kind::I32},           {"opponent_has_taunt", Kind::Bool},
    {"opponent_taunt_hp", Kind::I32},     {"lethal_blocked_by_taunt", Kind::Bool}};
// One tracked card. It is reused by player_deck.cards, opponent_played_cards, player_other and
// each hand card's stored_cards.
inline const std::vector<Field> kTracked = {
    {"card_id", Kind::Text}, {"name", Kind::Text}, {"name_en", Kind::TextOrNull}, {"cost", Kind::I32},
    {"rarity", Kind::Text},  {"count", Kind::I32}, {"initial_count", Kind::I32}};
// The player's deck: its cards as kTracked records plus the two counts.
inline const std::vector<Field> kDeck = {
    {"cards", Kind::RecordList, &kTracked}, {"remaining_count", Kind::I32}, {"total_count", Kind::I32}};
// Unlike kPlayerHand, card_id, name and cost may be null here. turn_drawn is U32, so a negative
// value fails.
inline const std::vector<Field> kOpponentHand = {
    {"entity_id", Kind::I32},      {"card_id", Kind::TextOrNull},   {"name", Kind::TextOrNull},
    {"name_en", Kind::TextOrNull}, {"cost", Kind::I32OrNull},       {"turn_drawn", Kind::U32},
    {"is_coin", Kind::Bool},       {"created_by", Kind::TextOrNull}};
// stored_cards is either null or a list of kTracked records. An empty list is also valid.
inline const std::vector<Field> kPlayerHand = {{"entity_id", Kind::I32},
                                               {"card_id", Kind::Text},
                                               {"name", Kind::Text},
                                               {"name_en", Kind::TextOrNull},
                                               {"cost", Kind::I32},
                                               {"zone_pos", Kind::I32},
                                               {"rarity", Kind::Text},
                                               {"is_created", Kind::Bool},
                                               {"creator_name", Kind::TextOrNull},
                                               {"turns_in_hand", Kind::I32},
                                               {"stored_cards", Kind::RecordListOrNull, &kTracked}};
// One card of the mulligan offer. card_id must be text, while its names and cost may be null.
inline const std::vector<Field> kOffered = {
    {"entity_id", Kind::I32},           {"card_id", Kind::Text},   {"card_name", Kind::TextOrNull},
    {"card_name_en", Kind::TextOrNull}, {"cost", Kind::I32OrNull}, {"is_kept", Kind::Bool}};
// mulligan_state record. Every entry of offered_cards must match kOffered.
inline const std::vector<Field> kMulligan = {{"is_mulligan_active", Kind::Bool},
                                             {"is_mulligan_done", Kind::Bool},
                                             {"offered_cards", Kind::RecordList, &kOffered}};
// Used for both summon contexts. The card lists hold only strings. The cost maps go through the
// ordering checks in check_value. The trailing counts may be null but never negative.
inline const std::vector<Field> kContext = {{"deck", Kind::CardIdsOrNull},
                                            {"hand", Kind::CardIdsOrNull},
                                            {"dead", Kind::CardIdsOrNull},
                                            {"dead_this_turn", Kind::CardIdsOrNull},
                                            {"discarded", Kind::CardIdsOrNull},
                                            {"board", Kind::CardIdsOrNull},
                                            {"damaged_board", Kind::CardIdsOrNull},
                                            {"opponent_hand", Kind::CardIdsOrNull},
                                            {"opponent_deck", Kind::CardIdsOrNull},
                                            {"opponent_board", Kind::CardIdsOrNull},
                                            {"opponent_dead", Kind::CardIdsOrNull},
                                            {"played_created", Kind::CardIdsOrNull},
                                            {"hand_costs", Kind::CostMap},
                                            {"deck_costs", Kind::CostMap},
                                            {"board_costs", Kind::CostMap},
                                            {"opponent_hand_costs", Kind::CostMap},
                                            {"opponent_deck_costs", Kind::CostMap},
                                            {"opponent_board_costs", Kind::CostMap},
                                            {"hero_class", Kind::Text},
                                            {"hand_size", Kind::U32OrNull},
                                            {"armor", Kind::U32OrNull},
                                            {"weapon_attack", Kind::U32OrNull},
                                            {"mana", Kind::U32OrNull},
                                            {"corpses", Kind::U32OrNull},
                                            {"spell_damage", Kind::U32OrNull}};
// Top-level record that check_snapshot_text checks the whole text against. Nested kinds point at
// the lists above, so one fault anywhere is reported with its full path, such as
// snapshot.player_hand[1].cost.
inline const std::vector<Field> kSnapshot = {{"in_match", Kind::Bool},
                                             {"match_generation", Kind::U64},
                                             {"game_type", Kind::Text},
                                             {"turn", Kind::U32},
                                             {"is_player_turn", Kind::Bool},
                                             {"player_name", Kind::Text},
                                             {"opponent_name", Kind::Text},
                                             {"player_class", Kind::Text},
                                             {"opponent_class", Kind::Text},
                                             {"player_hero", Kind::Record, &kHero},
                                             {"opponent_hero", Kind::Record, &kHero},
                                             {"player_board", Kind::RecordList, &kMinion},
                                             {"opponent_board", Kind::RecordList, &kMinion},
                                             {"player_board_damage", Kind::Record, &kDamage},
                                             {"opponent_potential_damage", Kind::Record, &kDamage},
                                             {"player_deck", Kind::Record, &kDeck},
                                             {"opponent_played_cards", Kind::RecordList, &kTracked},
                                             {"opponent_hand", Kind::RecordList, &kOpponentHand},
                                             {"player_hand", Kind::RecordList, &kPlayerHand},
                                             {"player_other", Kind::RecordList, &kTracked},
                                             {"player_summon_context", Kind::Record, &kContext},
                                             {"opponent_summon_context", Kind::Record, &kContext},
                                             {"deck_name", Kind::TextOrNull},
                                             {"opponent_deck_count", Kind::I32},
                                             {"mulligan_state", Kind::Record, &kMulligan},
                                             {"match_result", Kind::TextOrNull},
                                             {"player_rank", Kind::TextOrNull},
                                             {"opponent_rank", Kind::TextOrNull}};

// Declared ahead because check_value and check_record call each other for nested records.
std::string check_record(const nlohmann::ordered_json& value, const std::vector<Field>& fields,
                         const std::string& path);

// True only for a JSON integer in [lo, hi]. Floats fail even when whole (3.0), and so do
// non-numbers. nlohmann stores non-negative parsed integers as unsigned, so most values take the
// first branch, where only hi matters.
inline bool int_in(const nlohmann::ordered_json& v, int64_t lo, uint64_t hi) {
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= hi;
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        // A negative n has already passed n >= lo, and casting it to uint64_t would wrap to a huge
        // value. The n < 0 test accepts it before that cast. Example for i32: -5 passes;
        // 2147483648 arrives unsigned and fails at the first branch.
        return n >= lo && (n < 0 || static_cast<uint64_t>(n) <= hi);
    }
    // Reached for strings, booleans, floats, objects and arrays.
    return false;
}

// Returns an empty string when v fits f, otherwise the path followed by the reason.
inline std::string check_value(const nlohmann::ordered_json& v, const Field& f, const std::string& path) {
    using L = std::numeric_limits<int32_t>;
    const bool null_ok = f.kind == Kind::TextOrNull || f.kind == Kind::I32OrNull ||
                         f.kind == Kind::U32OrNull || f.kind == Kind::CardIdsOrNull ||
                         f.kind == Kind::RecordListOrNull;
    // Null is settled here for every kind, so the cases below never see it. A null in a Bool or
    // I32 field reports "path: null".
    if (v.is_null()) return null_ok ? "" : path + ": null";
    auto bad = [&](const char* what) { return path + ": expected " + what; };
    switch (f.kind) {
        case Kind::Bool:
            return v.is_boolean() ? "" : bad("bool");
        case Kind::I32:
        case Kind::I32OrNull:
            // Example: -2147483648 passes, but 2147483648 fails with "expected i32".
            return int_in(v, L::min(), L::max()) ? "" : bad("i32");
        case Kind::U32:
        case Kind::U32OrNull:
            // Example: -1 fails because it is below lo = 0, and 4294967296 fails against hi.
            return int_in(v, 0, std::numeric_limits<uint32_t>::max()) ? "" : bad("u32");
        case Kind::U64:
            // With hi at the uint64_t maximum, only negatives, floats and non-numbers fail.
            return int_in(v, 0, std::numeric_limits<uint64_t>::max()) ? "" : bad("u64");
        case Kind::Text:
        case Kind::TextOrNull:
            return v.is_string() ? "" : bad("text");
        case Kind::CardIdsOrNull: {
            // An empty array passes. One non-string item rejects the whole list.
            if (!v.is_array()) return bad("list of text");
            for (const auto& item : v)
                if (!item.is_string()) return bad("list of text");
            return "";
        }
        case Kind::CostMap: {
            // ordered_json keeps keys in the order they were written, so this checks the emitted
            // order. std::string's < compares by char_traits, giving byte order.
            if (!v.is_object()) return bad("cost map");
            std::string previous;
            bool first = true;
            for (const auto& [card_id, costs] : v.items()) {
                // The comparison is strict, so duplicates fail along with descending keys.
                // Example: "A","B" passes; "B","A" and "A","A" fail.
                if (!first && !(previous < card_id)) return bad("cost map keys in byte order");
                first = false;
                previous = card_id;
                // Each card's costs must strictly increase. Example: [1,3,5] passes, while [3,3]
                // and [5,1] fail. An empty list passes.
                if (!costs.is_array()) return bad("cost list");
                uint64_t last = 0;
                bool first_cost = true;
                for (const auto& cost : costs) {
                    if (!int_in(cost, 0, std::numeric_limits<uint32_t>::max())) return bad("u32 cost");
                    // int_in has just confirmed a non-negative integer within u32, so reading it
                    // as uint64_t gives its exact value.
                    if (!first_cost && cost.get<uint64_t>() <= last)
                        return bad("ascending costs without repeats");
                    first_cost = false;
                    last = cost.get<uint64_t>();
                }
            }
            return "";
        }
        case Kind::Record:
            // Nested records keep the caller's path, so a fault reads as
            // snapshot.player_deck.cards[0].count.
            return check_record(v, *f.record, path);
        case Kind::RecordList:
        case Kind::RecordListOrNull: {
            if (!v.is_array()) return bad("list");
            for (size_t i = 0; i < v.size(); ++i) {
                // Each element gets its index in the path, and the first failing element ends the
                // check.
                std::string fault = check_record(v[i], *f.record, path + "[" + std::to_string(i) + "]");
                if (!fault.empty()) return fault;
            }
            return "";
        }
    }
    // Reached only for a Kind value outside the listed cases.
    return bad("a known kind");
}

// Checks the object's keys one by one against fields by index, and returns the first fault.
// Matching the count first means extra, missing, renamed or reordered keys all fail. Example: keys
// b,a checked against fields a,b gives "key b where a belongs".
inline std::string check_record(const nlohmann::ordered_json& value, const std::vector<Field>& fields,
                                const std::string& path) {
    if (!value.is_object()) return path + ": expected an object";
    // Comparing sizes first also keeps fields[i] in range inside the loop.
    if (value.size() != fields.size())
        return path + ": " + std::to_string(value.size()) + " keys, expected " +
               std::to_string(fields.size());
    size_t i = 0;
    // items() on ordered_json visits keys in parse order, which is what makes the order check
    // possible.
    for (const auto& [key, member] : value.items()) {
        if (key != fields[i].key) return path + ": key " + key + " where " + fields[i].key + " belongs";
        std::string fault = check_value(member, fields[i], path + "." + key);
        if (!fault.empty()) return fault;
        ++i;
    }
    return "";
}

// The snapshot's JSON text read strictly.
inline std::string check_snapshot_text(const std::string& text) {
    // No callback and exceptions off: malformed text yields a discarded value instead of throwing.
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return "not JSON";
    // Re-dumping with nlohmann's default compact style must reproduce the text byte for byte. Any
    // added whitespace, such as "a": 1 or a trailing newline, fails.
    if (value.dump() != text) return "not compact";
    return check_record(value, kSnapshot, "snapshot");
}

}  // namespace tarnwick::testing
