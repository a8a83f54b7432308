// The tracker's model of one game as Power.log describes it. The live state
// sits in AppState behind a reader-writer lock; the import of older logs
// builds private ones. The parser and the tag updates change it line by line.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/shared_flag.hpp"
#include "tracker/state/match_record.hpp"

namespace tarnwick::tracker {

// One change of an entity's zone or controller: where it was, and whose,
// from that move of the game on. A rewind reads them to tell what the
// entity had been through at the point it goes back to.
struct EntityStep {
    uint32_t move = 0;  // the game's count of such changes, this one included
    int32_t turn = 0;
    int32_t zone = 0;  // the ZONE tag's value
    int32_t controller = 0;
    bool restored = false;  // written by a rewind rather than made in the game
};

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
    // The turn in which another player took control of it while it was in
    // play; 0 when that never happened. For a minion that turn counts as
    // the one it entered play.
    int32_t control_taken_turn = 0;
    std::vector<EntityStep> steps;  // oldest first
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

// A minion in one of the running lists: its controller and card id, the
// entity whose move put it there and when (the game's count of zone and
// controller changes), so that a rewind can tell whether the point it goes
// back to had seen that move.
struct ControlledCard {
    int32_t controller = 0;
    std::string card_id;
    int32_t entity_id = 0;
    uint32_t move = 0;

    // The same minion listed for the same entity; when it was listed is
    // bookkeeping for rewinds, not part of what the list says.
    bool operator==(const ControlledCard& other) const {
        return controller == other.controller && card_id == other.card_id && entity_id == other.entity_id;
    }
};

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
    // Zone and controller changes of all entities this game, counted; each
    // entity's steps and each listed minion carry the count of their move.
    uint32_t moves = 0;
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
    // Set while the watcher reads what a newly opened Power.log already held:
    // the match generation when that reading began. A game read then may
    // already be over, so nothing of it is shown as the live match until the
    // reading reaches the log's end.
    std::optional<uint64_t> catching_up_from;
};

// The two handles of the application state that the tracker's commands and
// its watcher thread share: the tracker-running flag and the live game state.
struct TrackerHandles {
    SharedFlag tracker_running;
    std::shared_ptr<SharedGameState> tracker_state;
};

// A cleared flag and a fresh game state.
TrackerHandles new_tracker_handles();

GameState new_game_state();
// Prepares the state for the game a CREATE_GAME line announces; keeps log_path.
void reset_for_new_game(GameState& state);
// The entity with this id, created with defaults when absent.
Entity& entity_mut(GameState& state, int32_t id);

// ---- Updates made by the Power.log parser, one log fact each. ----
// The caller holds the state's write lock (or owns an import copy).

// Where a tag change was read. Every source stores the tag and derives the
// same facts from it; they differ only where the log itself does.
enum class TagSource {
    // A "tag=" line below an entity header (a creation, a reveal, a
    // player's or the game's own dump) or a HIDE_ENTITY line.
    EntityLine,
    // A TAG_CHANGE naming the entity. Only here does the game entity's
    // STATE=COMPLETE or STEP=FINAL_GAMEOVER end the game: an entity header's
    // dump restates a state, it does not change it.
    TagChange,
    // A TAG_CHANGE naming a player, applied to that player's entity.
    // PLAYSTATE and MULLIGAN_STATE are left to the parser's rules for named
    // players, which know whether the name is the local player's.
    PlayerName,
};

// The one way a tag reaches an entity. Stores the tag and keeps the derived
// facts: zone and card type names, the turn, the minion lists, the starting
// deck, the opening hand, the per-card caches, whose turn it is, the mulligan
// phase, the result, the local player and the end of the game (handed to the
// installed match closer).
void apply_tag_change(GameState& state, int32_t entity_id, std::string_view tag, int32_t value,
                      TagSource source);
// Gives the entity its card id and fills the per-card caches from the card data.
void reveal_card(GameState& state, int32_t entity_id, std::string_view card_id);
// A rewind writes each entity as it was at the point it goes back to. When
// it shows the card, the tag lines that follow are all the entity has, so
// everything it gained since is dropped first: its tags and what they gave
// (zone, card type, controller, position, creator).
void forget_entity_tags(GameState& state, int32_t entity_id);
// The end of a rewind that wrote these entities, begun when the game had
// counted `moves_at_start` zone and controller changes: every other entity,
// but for the game and the players, did not exist at the point restored and
// leaves the game (it is in no zone and no count any more). The point
// restored is the latest one at which every restored entity was in the zone
// the rewind wrote for it; what the entities derive from their moves (the
// turn drawn, having been in a deck, a change of control) and the running
// lists of dead, discarded and played minions are those of that point.
void end_rewind(GameState& state, std::vector<int32_t> restored, uint32_t moves_at_start);
void set_entity_name(GameState& state, int32_t entity_id, std::string_view name);
void set_local_player(GameState& state, int32_t player_id);
void set_player_name(GameState& state, int32_t player_id, std::string_view name);
void set_player_rank(GameState& state, std::string_view rank);
void set_opponent_rank(GameState& state, std::string_view rank);
// Stores the result of a decisive PLAYSTATE (the first one of a game wins).
void record_play_state(GameState& state, bool local_side, int32_t value);
void mark_mulligan_kept(GameState& state, int32_t entity_id);
// Ends the mulligan once and fixes the offered cards.
void finish_mulligan(GameState& state);
std::vector<MulliganOfferedCard> build_mulligan_offer(const GameState& state);

// Closing a match turns the whole state into a match record, which the match
// folder above the state knows how to build; the state only says when a game
// is over (a decisive PLAYSTATE, or the game entity's end in
// apply_tag_change). The tracker installs the closer before it reads a log
// (the live watcher and the import of past matches do so themselves).
using MatchCloser = void (*)(GameState& state);
void set_match_closer(MatchCloser closer);
// Hands a game that has just ended to the installed closer; without one the
// game stays unclosed.
void close_match(GameState& state);

// The coin: a card id containing "COIN" or equal to "GAME_005".
bool is_coin_card(std::string_view card_id);
// Names the game writes when it does not know a player's name
// ("UNKNOWN HUMAN PLAYER"); never taken as a real name.
bool is_placeholder_player_name(std::string_view name);
// A player's name without its battle-tag suffix ("Name#1234" gives "Name");
// a name without such a suffix as it is.
std::string_view without_battle_tag(std::string_view name);
// The PlayerID a name in the log stands for: the player whose known name is
// exactly this one, failing that the one player whose name without its
// battle tag is this one; 0 when neither decides.
int32_t player_named(const GameState& state, std::string_view name);

}  // namespace tarnwick::tracker
