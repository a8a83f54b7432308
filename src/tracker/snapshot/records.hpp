// The records of the tracker snapshot: the one picture of the current match
// that "hs-tracker-update" and get_tracker_state carry to the front end.
// Plain values, built from scratch for every snapshot; format.hpp writes them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "card_pool/context.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

struct HeroSummary {
    int32_t entity_id = 0;
    std::string card_id;
    std::string name;
    int32_t health = 0;
    int32_t max_health = 0;
    int32_t armor = 0;
    int32_t atk = 0;
    bool frozen = false;
    bool exhausted = false;
    std::string weapon_name;
    int32_t weapon_atk = 0;
    int32_t weapon_durability = 0;
    int32_t attacks_remaining = 0;
    bool can_attack = false;

    bool operator==(const HeroSummary&) const = default;
};

struct BoardMinion {
    int32_t entity_id = 0;
    std::string card_id;
    std::string name;
    int32_t atk = 0;
    int32_t health = 0;
    int32_t max_health = 0;
    int32_t zone_pos = 0;
    bool exhausted = false;
    bool frozen = false;
    bool cant_attack = false;
    bool dormant = false;
    bool stealth = false;
    bool divine_shield = false;
    bool charge = false;
    bool rush = false;
    bool windfury = false;
    bool mega_windfury = false;
    int32_t attacks_this_turn = 0;
    int32_t attacks_remaining = 0;
    bool can_attack_hero = false;
    bool taunt = false;
    // Its first turn in play with rush and without charge: it may attack
    // minions only, and may do so while exhausted. Not part of the
    // snapshot's text; the board damage reads it.
    bool rush_turn = false;
    // Its first turn in play with neither rush nor charge: it may not attack
    // at all, whether or not the game wrote it exhausted. Not part of the
    // snapshot's text either.
    bool resting_turn = false;

    bool operator==(const BoardMinion&) const = default;
};

struct BoardDamage {
    int32_t available_face_damage = 0;
    int32_t minion_total_attack = 0;
    int32_t hero_attack = 0;
    int32_t total_board_attack = 0;
    int32_t rush_only_damage = 0;
    bool is_lethal = false;
    int32_t lethal_diff = 0;
    bool opponent_has_taunt = false;
    int32_t opponent_taunt_hp = 0;
    bool lethal_blocked_by_taunt = false;

    bool operator==(const BoardDamage&) const = default;
};

struct TrackedCard {
    std::string card_id;
    std::string name;
    std::optional<std::string> name_en;
    int32_t cost = 0;
    std::string rarity;
    int32_t count = 0;
    int32_t initial_count = 0;

    bool operator==(const TrackedCard&) const = default;
};

struct DeckProgress {
    std::vector<TrackedCard> cards;
    int32_t remaining_count = 0;
    int32_t total_count = 0;

    bool operator==(const DeckProgress&) const = default;
};

struct OpponentHandCard {
    int32_t entity_id = 0;
    std::optional<std::string> card_id;
    std::optional<std::string> name;
    std::optional<std::string> name_en;
    std::optional<int32_t> cost;
    uint32_t turn_drawn = 0;
    bool is_coin = false;
    std::optional<std::string> created_by;

    bool operator==(const OpponentHandCard&) const = default;
};

struct PlayerHandCard {
    int32_t entity_id = 0;
    std::string card_id;
    std::string name;
    std::optional<std::string> name_en;
    int32_t cost = 0;
    int32_t zone_pos = 0;
    std::string rarity;
    bool is_created = false;
    std::optional<std::string> creator_name;
    int32_t turns_in_hand = 0;
    std::optional<std::vector<TrackedCard>> stored_cards;

    bool operator==(const PlayerHandCard&) const = default;
};

struct MulliganState {
    bool is_mulligan_active = false;
    bool is_mulligan_done = false;
    std::vector<MulliganOfferedCard> offered_cards;

    bool operator==(const MulliganState&) const = default;
};

// One side of the board as the card-pool query sees it; the front end sends
// it back unchanged as the `context` of get_card_pool. Fields in key order.
using SummonPoolContext = card_pool::SummonPoolContext;
using ContextCardIds = card_pool::CardIds;
using ContextCostMap = card_pool::CostMap;

struct TrackerSnapshot {
    bool in_match = false;
    uint64_t match_generation = 0;
    std::string game_type;  // the match's format text, as the front end reads it
    uint32_t turn = 0;
    bool is_player_turn = false;
    std::string player_name;
    std::string opponent_name;
    std::string player_class;
    std::string opponent_class;
    HeroSummary player_hero;
    HeroSummary opponent_hero;
    std::vector<BoardMinion> player_board;
    std::vector<BoardMinion> opponent_board;
    BoardDamage player_board_damage;
    BoardDamage opponent_potential_damage;
    DeckProgress player_deck;
    std::vector<TrackedCard> opponent_played_cards;
    std::vector<OpponentHandCard> opponent_hand;
    std::vector<PlayerHandCard> player_hand;
    std::vector<TrackedCard> player_other;
    SummonPoolContext player_summon_context;
    SummonPoolContext opponent_summon_context;
    std::optional<std::string> deck_name;
    int32_t opponent_deck_count = 0;
    MulliganState mulligan_state;
    std::optional<std::string> match_result;
    std::optional<std::string> player_rank;
    std::optional<std::string> opponent_rank;

    bool operator==(const TrackerSnapshot&) const = default;
};

}  // namespace tarnwick::tracker
