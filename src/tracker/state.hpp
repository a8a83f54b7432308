// The tracker's model of one game as Power.log describes it. The live state
// sits in AppState behind a reader-writer lock; the import of older logs
// builds private ones. The parser and the tag updates change it line by line.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tracker/match_record.hpp"

namespace tarnwick::tracker {

struct Entity {
    int32_t id = 0;
    std::string card_id;  // empty while the card is hidden
    std::string name;
    std::string zone;       // PLAY, DECK, HAND, GRAVEYARD, SECRET, SETASIDE, REMOVEDFROMGAME, UNKNOWN
    std::string card_type;  // HERO, MINION, SPELL, ENCHANTMENT, WEAPON, ITEM, TOKEN, HERO_POWER, OTHER
    std::optional<std::vector<std::string>> stored_cards;
    std::optional<int32_t> creator;
    std::unordered_map<std::string, int32_t> tags;
    int32_t zone_position = 0;
    int32_t controller = 0;
    int32_t turn_drawn = 0;
    bool was_in_deck = false;
};

struct Player {
    int32_t player_id = 0;
    std::string name;
    int32_t entity_id = 0;
};

struct DeckEntity {
    int32_t controller = 0;
    std::string card_id;
};

struct MulliganOfferedCard {
    int32_t entity_id = 0;
    std::string card_id;
    std::optional<std::string> card_name;
    std::optional<std::string> card_name_en;
    std::optional<int32_t> cost;
    bool is_kept = false;

    bool operator==(const MulliganOfferedCard&) const = default;
};

// (controller, card id) of a minion in one of the running lists.
using ControlledCard = std::pair<int32_t, std::string>;

struct GameState {
    std::string format = "FT_UNKNOWN";
    std::string game_type;
    std::vector<ControlledCard> dead_minions;
    std::vector<ControlledCard> dead_minions_this_turn;
    std::vector<ControlledCard> discarded_minions;
    std::vector<ControlledCard> played_created_minions;
    std::vector<int32_t> starting_hand;
    std::vector<MulliganOfferedCard> mulligan_offer;
    std::string last_log_time;
    std::string log_path;
    std::string game_start_time;
    std::string local_player_name;
    std::optional<std::string> result;
    std::optional<MatchRecord> pending_match;
    std::optional<std::string> player_rank;
    std::optional<std::string> opponent_rank;
    std::optional<std::string> known_deck_id;
    std::optional<std::string> known_deck_name;
    std::unordered_map<int32_t, Player> players;
    std::unordered_map<int32_t, Entity> entities;
    std::unordered_map<int32_t, DeckEntity> starting_deck_entities;
    std::unordered_map<std::string, int32_t> known_deck_cards;
    std::unordered_map<std::string, std::string> card_names;
    std::unordered_map<std::string, std::string> card_names_en;
    std::unordered_map<std::string, int32_t> card_costs;
    std::unordered_map<std::string, std::string> card_rarities;
    std::unordered_map<int32_t, std::vector<int32_t>> pending_hands;
    std::unordered_set<int32_t> mulligan_kept;
    uint64_t match_generation = 0;
    int32_t turn = 0;
    int32_t local_player = 0;
    bool in_match = false;
    bool is_player_turn = true;
    bool recording_starting_deck = true;
    bool mulligan_choice_seen = false;
    bool mulligan_active = false;
    bool mulligan_done = false;
    bool match_finalized = false;
};

// The live game state behind its reader-writer lock (AppState's tracker_state).
struct SharedGameState {
    mutable std::shared_mutex lock;
    GameState state;
};

GameState new_game_state();
// Prepares the state for the game a CREATE_GAME line announces; keeps log_path.
void reset_for_new_game(GameState& state);
// The entity with this id, created with defaults when absent.
Entity& entity_mut(GameState& state, int32_t id);

}  // namespace tarnwick::tracker
