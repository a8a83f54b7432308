#include "tracker/state/game_state.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "card_data/lookup.hpp"
#include "tracker/state/card_ids.hpp"
#include "tracker/state/line_tokens.hpp"
#include "tracker/state/stored_minions.hpp"
#include "tracker/state/tag_names.hpp"
#include "tracker/state/tag_values.hpp"

namespace tarnwick::tracker {
namespace {

// Read on every watcher and import thread, set once per reader start.
std::atomic<MatchCloser> installed_match_closer{nullptr};

}  // namespace

void set_match_closer(MatchCloser closer) { installed_match_closer.store(closer); }

void close_match(GameState& state) {
    if (MatchCloser closer = installed_match_closer.load()) closer(state);
}

TrackerHandles new_tracker_handles() {
    auto game = std::make_shared<SharedGameState>();
    game->state = new_game_state();
    return {std::make_shared<std::atomic<bool>>(false), std::move(game)};
}

GameState new_game_state() { return GameState{}; }

void reset_for_new_game(GameState& state) {
    state.match_generation += 1;
    state.moves = 0;
    state.in_match = true;
    state.game_type.clear();
    state.format = "FT_UNKNOWN";
    state.is_player_turn = true;
    state.turn = 1;
    state.local_player = 0;
    state.local_player_name.clear();
    // clear() keeps the buckets and capacity for the next game.
    state.players.clear();
    state.entities.clear();
    state.dead_minions.clear();
    state.dead_minions_this_turn.clear();
    state.discarded_minions.clear();
    state.played_created_minions.clear();
    state.starting_deck_entities.clear();
    state.recording_starting_deck = true;
    state.known_deck_cards.clear();
    state.card_names.clear();
    state.card_names_en.clear();
    state.card_costs.clear();
    state.card_rarities.clear();
    state.pending_hands.clear();
    state.mulligan_kept.clear();
    state.starting_hand.clear();
    state.mulligan_choice_seen = false;
    state.mulligan_offer.clear();
    state.mulligan_active = true;
    state.mulligan_done = false;
    state.result.reset();
    state.match_finalized = false;
    state.pending_match.reset();
    state.player_rank.reset();
    state.opponent_rank.reset();
    state.known_deck_id.reset();
    state.known_deck_name.reset();
    state.last_log_time.clear();
    state.game_start_time.clear();
}

Entity& entity_mut(GameState& state, int32_t id) {
    auto [it, inserted] = state.entities.try_emplace(id);
    if (inserted) it->second.id = id;
    return it->second;
}

}  // namespace tarnwick::tracker

// ---------------------------------------------------------------------------
// Entity and tag updates.

namespace tarnwick::tracker {
namespace {

template <typename T>
void append_unique(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

bool begins_story(std::string_view card_id) { return card_id.starts_with("Story_"); }

bool is_player_entity(const GameState& state, int32_t entity_id) {
    for (const auto& [id, player] : state.players) {
        if (player.entity_id != 0 && player.entity_id == entity_id) return true;
    }
    return false;
}

bool is_local_player_entity(const GameState& state, int32_t entity_id) {
    auto local = state.players.find(state.local_player);
    return local != state.players.end() && local->second.entity_id == entity_id;
}

// The entity is the known local player's: its controller or its player entity.
bool is_local_side(const GameState& state, const Entity& entity) {
    if (state.local_player == 0) return false;
    return entity.controller == state.local_player || is_local_player_entity(state, entity.id);
}

int32_t clamp_to_int32(uint32_t value) {
    return value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(value);
}

// A card that entered HAND during the opening: the local player's real cards
// form the opening hand; while the local player is unknown, cards wait per
// controller.
void note_opening_hand_card(GameState& state, const Entity& entity) {
    // A card whose controller is not known yet (0) is nobody's while the
    // local player is unknown too; old logs write ZONE before CONTROLLER.
    bool not_local_card = state.local_player == 0 || entity.controller != state.local_player ||
                          is_coin_card(entity.card_id) || entity.card_type == card_type_names::kHeroPower ||
                          entity.card_type == card_type_names::kHero;
    if (not_local_card) {
        if (entity.controller > 0 && state.local_player == 0) {
            append_unique(state.pending_hands[entity.controller], entity.id);
        }
        return;
    }
    append_unique(state.starting_hand, entity.id);
}

bool is_minion(const Entity& entity) {
    if (entity.card_type == card_type_names::kMinion) return true;
    auto meta = card_data::lookup_card(entity.card_id);
    return meta && meta->kind == card_type_names::kMinion;
}

// Gives the token the minions its source holds; false when the source holds
// none that are known.
bool copy_stored_cards(GameState& state, int32_t token_id, int32_t source_id) {
    auto copied = state.entities.find(source_id);
    if (copied == state.entities.end() || !copied->second.stored_cards) return false;
    std::vector<std::string> cards = *copied->second.stored_cards;
    apply_copied_from(state, token_id, cards);
    return true;
}

// A CAP_805t token copied from another token holds the same minions, or none
// while the original's are still unknown.
void take_stored_cards_of_copy(GameState& state, int32_t entity_id, int32_t copied_id) {
    if (state.entities.empty()) return;
    auto token = state.entities.find(entity_id);
    if (token == state.entities.end() || token->second.card_id != card_ids::kStoredMinionsToken) return;
    if (!copy_stored_cards(state, entity_id, copied_id)) token->second.stored_cards.reset();
}

// A minion that reached the graveyard died from the board or was discarded
// from the hand; each goes to its running list.
void note_minion_to_graveyard(GameState& state, const Entity& entity, std::string_view old_zone) {
    if (old_zone == zone_names::kGraveyard || entity.card_id.empty() || !is_minion(entity)) return;
    const ControlledCard listed{entity.controller, entity.card_id, entity.id, state.moves};
    if (old_zone == zone_names::kPlay) {
        state.dead_minions.push_back(listed);
        state.dead_minions_this_turn.push_back(listed);
    } else if (old_zone == zone_names::kHand) {
        state.discarded_minions.push_back(listed);
    }
}

// Until the game's first block, the cards in a deck or a hand are the ones
// the players brought. Some games create the opening hand straight in HAND
// rather than drawing it from the deck, so those cards started in the deck
// too; the coin is the one card in hand that the deck never held. Left out, a
// card sent back in the mulligan would count as shuffled in, and a kept one
// would never count as drawn.
bool is_dealt_from_deck(const Entity& entity, int32_t zone_value) {
    return zone_value == zone::kDeck || (zone_value == zone::kHand && !is_coin_card(entity.card_id));
}

int32_t zone_value_of(const Entity& entity) {
    auto found = entity.tags.find("ZONE");
    return found == entity.tags.end() ? 0 : found->second;
}

// Counts a change of the entity's zone or controller as one move of the
// game and files it with the entity. A tag written again with the value it
// has is no move.
void note_step(GameState& state, Entity& entity) {
    const int32_t zone_value = zone_value_of(entity);
    if (!entity.steps.empty() && entity.steps.back().zone == zone_value &&
        entity.steps.back().controller == entity.controller)
        return;
    entity.steps.push_back({++state.moves, state.turn, zone_value, entity.controller});
}

// Zone moves feed the minion lists, the starting deck and the opening hand.
void on_zone(GameState& state, Entity& entity, int32_t value, std::string_view old_zone) {
    entity.zone = zone_name(value);
    note_step(state, entity);
    if (value == zone::kHand && entity.turn_drawn == 0) entity.turn_drawn = state.turn;
    if (value == zone::kDeck) entity.was_in_deck = true;

    if (value == zone::kGraveyard) note_minion_to_graveyard(state, entity, old_zone);
    if (value == zone::kPlay && old_zone == zone_names::kHand &&
        entity.card_type == card_type_names::kMinion && !state.starting_deck_entities.contains(entity.id)) {
        state.played_created_minions.push_back({entity.controller, entity.card_id, entity.id, state.moves});
    }
    if (is_opening_turn(state.turn) && state.recording_starting_deck && is_dealt_from_deck(entity, value)) {
        state.starting_deck_entities.try_emplace(entity.id, DeckEntity{entity.controller, entity.card_id});
    }
    if (is_opening_turn(state.turn) && value == zone::kHand && !state.mulligan_done) {
        note_opening_hand_card(state, entity);
    }
}

// A player who takes over a card in play has it as if it had just entered
// play. A starting-deck card seen before its controller learns it here.
void on_controller(GameState& state, Entity& entity, int32_t value) {
    if (entity.controller != 0 && entity.controller != value && zone_value_of(entity) == zone::kPlay)
        entity.control_taken_turn = state.turn;
    entity.controller = value;
    note_step(state, entity);
    auto deck = state.starting_deck_entities.find(entity.id);
    if (deck != state.starting_deck_entities.end() && deck->second.controller == 0)
        deck->second.controller = value;
}

void cache_card_cost(GameState& state, const Entity& entity, int32_t value) {
    if (!entity.card_id.empty()) state.card_costs.insert_or_assign(entity.card_id, value);
}

void cache_card_rarity(GameState& state, const Entity& entity, int32_t value) {
    if (!entity.card_id.empty())
        state.card_rarities.insert_or_assign(entity.card_id, std::string(rarity_name(value)));
}

// Players carry a TURN tag of their own (their count of turns), so only the
// game entity's TURN is the game's turn.
void on_turn(GameState& state, const Entity& entity, int32_t value) {
    if (entity.id != kGameEntity) return;
    if (value != state.turn) state.dead_minions_this_turn.clear();
    state.turn = value;
    if (value > kLastOpeningTurn) finish_mulligan(state);
}

void on_play_state(GameState& state, const Entity& entity, int32_t value) {
    bool local_side = entity.controller == state.local_player || is_local_player_entity(state, entity.id);
    if ((local_side || entity.controller > 0) && state.local_player != 0) {
        record_play_state(state, local_side, value);
    }
}

void on_mulligan_state(GameState& state, const Entity& entity, int32_t value) {
    if (value == mulligan_state::kInput) state.mulligan_active = true;
    // Only the local player's own mulligan ends the mulligan: the computer
    // opponent's player entity is created already DONE.
    if ((value == mulligan_state::kDealing || value == mulligan_state::kDone) && is_local_side(state, entity))
        finish_mulligan(state);
}

// The player entities drive whose turn it is as well as the heroes: the game
// writes CURRENT_PLAYER on the player, not on the hero.
void on_current_player(GameState& state, const Entity& entity, int32_t value) {
    if (entity.card_type != card_type_names::kHero && !is_player_entity(state, entity.id)) return;
    if (entity.controller == state.local_player && state.local_player != 0) {
        state.is_player_turn = value == kTagTrue;
    } else if (entity.controller != 0 && state.local_player != 0) {
        state.is_player_turn = value != kTagTrue;
    }
}

// Whose turn it is as the players' entities say it. A dump (a new game's, or
// a reconnect's in the middle of a game) writes CURRENT_PLAYER on them before
// the local player is known, when it cannot decide yet; it decides once the
// local player is known. The local player's own tag wins over the other's.
void take_turn_from_players(GameState& state) {
    auto current_player_tag = [&state](int32_t player_id) -> std::optional<int32_t> {
        auto player = state.players.find(player_id);
        if (player == state.players.end() || player->second.entity_id == 0) return std::nullopt;
        auto entity = state.entities.find(player->second.entity_id);
        if (entity == state.entities.end()) return std::nullopt;
        auto tag = entity->second.tags.find("CURRENT_PLAYER");
        if (tag == entity->second.tags.end()) return std::nullopt;
        return tag->second;
    };
    const int32_t other = state.local_player == 1 ? 2 : 1;
    if (auto local = current_player_tag(state.local_player)) {
        state.is_player_turn = *local == kTagTrue;
    } else if (auto opponent = current_player_tag(other)) {
        state.is_player_turn = *opponent != kTagTrue;
    }
}

// The first real card seen in a hand tells whose hand the log shows.
void claim_local_player_from_hand(GameState& state, const Entity& entity) {
    if (state.local_player == 0 && entity.controller > 0 && !entity.card_id.empty() &&
        !is_coin_card(entity.card_id) && !begins_story(entity.card_id) && entity.zone == zone_names::kHand) {
        set_local_player(state, entity.controller);
    }
}

// The game entity's STATE=COMPLETE or STEP=FINAL_GAMEOVER.
bool ends_game(int32_t entity_id, std::string_view tag, int32_t value) {
    return entity_id == kGameEntity && ((tag == "STATE" && value == game_state_value::kComplete) ||
                                        (tag == "STEP" && value == step::kFinalGameover));
}

// A game with a result is closed once; any ended game stops being the live match.
void end_game(GameState& state) {
    if (state.result && !state.match_finalized) close_match(state);
    state.in_match = false;
}

}  // namespace

// Stores the tag, then the facts derived from it: each tag family updates its
// own field and lists in one function, any tag may reveal the local player,
// and last the game may end.
void apply_tag_change(GameState& state, int32_t entity_id, std::string_view tag, int32_t value,
                      TagSource source) {
    if (tag == "COPIED_FROM_ENTITY_ID") take_stored_cards_of_copy(state, entity_id, value);

    Entity& entity = entity_mut(state, entity_id);
    entity.tags.insert_or_assign(std::string(tag), value);

    if (tag == "ZONE") {
        const std::string old_zone = std::move(entity.zone);
        on_zone(state, entity, value, old_zone);
    } else if (tag == "CONTROLLER") {
        on_controller(state, entity, value);
    } else if (tag == "CREATOR") {
        entity.creator = value;
    } else if (tag == "CARDTYPE") {
        entity.card_type = card_type_name(value);
    } else if (tag == "ZONE_POSITION") {
        entity.zone_position = value;
    } else if (tag == "COST") {
        cache_card_cost(state, entity, value);
    } else if (tag == "RARITY") {
        cache_card_rarity(state, entity, value);
    } else if (tag == "TURN") {
        on_turn(state, entity, value);
    } else if (tag == "PLAYSTATE") {
        if (source != TagSource::PlayerName) on_play_state(state, entity, value);
    } else if (tag == "MULLIGAN_STATE") {
        if (source != TagSource::PlayerName) on_mulligan_state(state, entity, value);
    } else if (tag == "CURRENT_PLAYER") {
        on_current_player(state, entity, value);
    }

    claim_local_player_from_hand(state, entity);
    if (source == TagSource::TagChange && ends_game(entity_id, tag, value)) end_game(state);
}

bool is_coin_card(std::string_view card_id) {
    return card_id.find(card_ids::kCoinMarker) != std::string_view::npos || card_id == card_ids::kTheCoin;
}

bool is_placeholder_player_name(std::string_view name) { return name.starts_with("UNKNOWN"); }

std::string_view without_battle_tag(std::string_view name) {
    const std::size_t hash = name.rfind('#');
    if (hash == std::string_view::npos || hash + 1 == name.size()) return name;
    for (char c : name.substr(hash + 1)) {
        if (c < '0' || c > '9') return name;
    }
    return name.substr(0, hash);
}

int32_t player_named(const GameState& state, std::string_view name) {
    if (name.empty()) return 0;
    for (const auto& [id, player] : state.players) {
        if (player.name == name) return id;
    }
    // Some clients write a player's own name without its battle tag
    // ("Name" for "Name#11864"); it still names that player when exactly one
    // player carries it.
    int32_t found = 0;
    for (const auto& [id, player] : state.players) {
        if (player.name.empty() || without_battle_tag(player.name) != name) continue;
        if (found != 0) return 0;
        found = id;
    }
    return found;
}

void reveal_card(GameState& state, int32_t entity_id, std::string_view card_id) {
    if (card_id.empty()) return;
    std::string id(card_id);
    if (auto meta = card_data::lookup_card(card_id)) {
        state.card_names.insert_or_assign(id, meta->name);
        if (!meta->english_name.empty()) state.card_names_en.insert_or_assign(id, meta->english_name);
        state.card_costs.insert_or_assign(id, clamp_to_int32(meta->cost));
        state.card_rarities.insert_or_assign(id, meta->rarity);
    } else {
        card_data::card_data_refresh_requested().store(true);
    }

    Entity& entity = entity_mut(state, entity_id);
    if (card_id != card_ids::kStoredMinionsToken) entity.stored_cards.reset();
    entity.card_id = id;

    if (card_id == card_ids::kStoredMinionsToken) {
        auto tag = entity.tags.find("COPIED_FROM_ENTITY_ID");
        int32_t source = tag == entity.tags.end() ? 0 : tag->second;
        copy_stored_cards(state, entity_id, source);
    }

    auto deck = state.starting_deck_entities.find(entity_id);
    if (deck != state.starting_deck_entities.end() && deck->second.card_id.empty()) deck->second.card_id = id;

    if (entity.zone != zone_names::kHand) return;
    if (entity.controller > 0 && state.local_player == 0 && !is_coin_card(card_id) &&
        !begins_story(card_id)) {
        set_local_player(state, entity.controller);
    }
    if (is_opening_turn(state.turn) && !state.mulligan_done) note_opening_hand_card(state, entity);
}

namespace {

// The steps of the entity up to and including this move.
std::size_t steps_until(const Entity& entity, uint32_t move) {
    auto end = std::upper_bound(entity.steps.begin(), entity.steps.end(), move,
                                [](uint32_t m, const EntityStep& step) { return m < step.move; });
    return static_cast<std::size_t>(end - entity.steps.begin());
}

// The latest moment, no later than `limit`, at which the entity was in this
// zone under this controller (a moment is the count of moves made so far);
// none when its steps up to `limit` never show it there.
std::optional<uint32_t> last_in_place(const Entity& entity, int32_t zone_value, int32_t controller,
                                      uint32_t limit) {
    auto there = [&](const EntityStep& step) {
        return step.zone == zone_value && step.controller == controller;
    };
    const std::size_t count = steps_until(entity, limit);
    if (count == 0) return std::nullopt;
    if (there(entity.steps[count - 1])) return limit;
    for (std::size_t i = count - 1; i-- > 0;) {
        if (there(entity.steps[i])) return entity.steps[i + 1].move - 1;
    }
    return std::nullopt;
}

// The moment a rewind goes back to: the latest one, not after the rewind
// began, at which every entity it wrote was in the zone and under the
// controller written for it. An entity whose steps never show it there says
// nothing about the moment.
uint32_t point_restored(const GameState& state, const std::vector<int32_t>& restored,
                        uint32_t moves_at_start) {
    uint32_t point = moves_at_start;
    bool earlier = true;
    while (earlier) {
        earlier = false;
        for (int32_t id : restored) {
            auto entity = state.entities.find(id);
            if (entity == state.entities.end()) continue;
            auto zone_value = entity->second.tags.find("ZONE");
            if (zone_value == entity->second.tags.end()) continue;
            auto latest = last_in_place(entity->second, zone_value->second, entity->second.controller, point);
            if (latest && *latest < point) {
                point = *latest;
                earlier = true;
            }
        }
    }
    return point;
}

// The values an entity derives from its moves, read again from its steps.
void derive_from_steps(Entity& entity) {
    entity.turn_drawn = 0;
    entity.was_in_deck = false;
    entity.control_taken_turn = 0;
    const EntityStep* before = nullptr;
    for (const EntityStep& step : entity.steps) {
        if (step.zone == zone::kHand && entity.turn_drawn == 0) entity.turn_drawn = step.turn;
        if (step.zone == zone::kDeck) entity.was_in_deck = true;
        if (before && !step.restored && before->controller != 0 && before->controller != step.controller &&
            before->zone == zone::kPlay && step.zone == zone::kPlay)
            entity.control_taken_turn = step.turn;
        before = &step;
    }
}

// Drops the entity's steps made after the point restored. Where the point
// found leaves it elsewhere than the rewind wrote it, the rewind's zone and
// controller become its latest step, a restoration and not a move it made.
void restore_steps(GameState& state, Entity& entity, uint32_t point) {
    entity.steps.resize(steps_until(entity, point));
    const int32_t zone_value = zone_value_of(entity);
    if (entity.steps.empty() || entity.steps.back().zone != zone_value ||
        entity.steps.back().controller != entity.controller)
        entity.steps.push_back({++state.moves, state.turn, zone_value, entity.controller, true});
    derive_from_steps(entity);
}

}  // namespace

void forget_entity_tags(GameState& state, int32_t entity_id) {
    auto found = state.entities.find(entity_id);
    if (found == state.entities.end()) return;
    Entity& entity = found->second;
    entity.tags.clear();
    entity.zone.clear();
    entity.card_type.clear();
    entity.creator.reset();
    entity.zone_position = 0;
    entity.controller = 0;
}

void end_rewind(GameState& state, std::vector<int32_t> restored, uint32_t moves_at_start) {
    // A rewind that wrote no entity at all is not one this reader
    // understands; it leaves every entity where it is.
    if (restored.empty()) return;
    std::sort(restored.begin(), restored.end());
    restored.erase(std::unique(restored.begin(), restored.end()), restored.end());
    std::erase_if(state.entities, [&](const auto& item) {
        const int32_t id = item.first;
        return id != kGameEntity && !is_player_entity(state, id) &&
               !std::binary_search(restored.begin(), restored.end(), id);
    });

    // Whatever was moved after the point restored is undone: the entity's
    // own steps, what it derived from them, and the minions it put on the
    // running lists. A minion played, returned to the hand and then rewound
    // to a later point stays played, as the restored game has it.
    const uint32_t point = point_restored(state, restored, moves_at_start);
    for (int32_t id : restored) {
        auto entity = state.entities.find(id);
        if (entity != state.entities.end()) restore_steps(state, entity->second, point);
    }
    auto undone = [point](const ControlledCard& listed) { return listed.move > point; };
    std::erase_if(state.dead_minions, undone);
    std::erase_if(state.dead_minions_this_turn, undone);
    std::erase_if(state.discarded_minions, undone);
    std::erase_if(state.played_created_minions, undone);
}

void set_entity_name(GameState& state, int32_t entity_id, std::string_view name) {
    if (name.empty()) return;
    Entity& entity = entity_mut(state, entity_id);
    entity.name = std::string(name);
    if (!entity.card_id.empty() && entity.card_id != name)
        state.card_names.insert_or_assign(entity.card_id, entity.name);
}

void set_local_player(GameState& state, int32_t player_id) {
    if (player_id != 1 && player_id != 2) return;
    if (player_id == state.local_player) return;
    if (state.local_player != 0) {
        state.known_deck_cards.clear();
        state.known_deck_id.reset();
        state.known_deck_name.reset();
        state.starting_hand.clear();
        state.local_player_name.clear();
    }
    state.local_player = player_id;
    take_turn_from_players(state);
    if (auto pending = state.pending_hands.find(player_id); pending != state.pending_hands.end()) {
        for (int32_t id : pending->second) append_unique(state.starting_hand, id);
    }
    auto player = state.players.find(player_id);
    if (player != state.players.end()) {
        if (!player->second.name.empty() && !is_placeholder_player_name(player->second.name)) {
            state.local_player_name = player->second.name;
        } else if (!state.local_player_name.empty()) {
            player->second.name = state.local_player_name;
        }
    } else if (!state.local_player_name.empty()) {
        state.players.emplace(player_id, Player{player_id, state.local_player_name, 0});
    }
}

void set_player_name(GameState& state, int32_t player_id, std::string_view name) {
    if (player_id != 1 && player_id != 2) return;
    Player& player = state.players[player_id];
    player.player_id = player_id;
    if (name.empty() || is_placeholder_player_name(name)) return;
    player.name = std::string(name);
    if (player_id == state.local_player) state.local_player_name = player.name;
}

void set_player_rank(GameState& state, std::string_view rank) {
    std::string_view trimmed = line_tokens::trim(rank);
    if (!trimmed.empty()) state.player_rank = std::string(trimmed);
}

void set_opponent_rank(GameState& state, std::string_view rank) {
    std::string_view trimmed = line_tokens::trim(rank);
    if (!trimmed.empty()) state.opponent_rank = std::string(trimmed);
}

void record_play_state(GameState& state, bool local_side, int32_t value) {
    if (state.match_finalized) return;
    const char* result = nullptr;
    switch (value) {
        case play_state::kWon:
            result = local_side ? "WON" : "LOST";
            break;
        case play_state::kLost:
            result = local_side ? "LOST" : "WON";
            break;
        case play_state::kTied:
            result = "TIED";
            break;
        case play_state::kConceded:
            result = local_side ? "CONCEDED" : "WON";
            break;
        default:
            return;
    }
    state.result = result;
    close_match(state);
}

void mark_mulligan_kept(GameState& state, int32_t entity_id) {
    if (entity_id > 0) state.mulligan_kept.insert(entity_id);
}

void finish_mulligan(GameState& state) {
    if (state.mulligan_done) return;
    state.mulligan_active = false;
    state.mulligan_done = true;
    state.mulligan_offer = build_mulligan_offer(state);
}

std::vector<MulliganOfferedCard> build_mulligan_offer(const GameState& state) {
    auto offered = [&state](const Entity& entity, bool kept) {
        MulliganOfferedCard card;
        card.entity_id = entity.id;
        card.card_id = entity.card_id;
        if (!entity.name.empty()) {
            card.card_name = entity.name;
        } else if (auto name = state.card_names.find(entity.card_id); name != state.card_names.end()) {
            card.card_name = name->second;
        }
        if (auto name = state.card_names_en.find(entity.card_id); name != state.card_names_en.end()) {
            card.card_name_en = name->second;
        }
        if (auto cost = entity.tags.find("COST"); cost != entity.tags.end()) {
            card.cost = cost->second;
        } else if (auto cached = state.card_costs.find(entity.card_id); cached != state.card_costs.end()) {
            card.cost = cached->second;
        }
        card.is_kept = kept;
        return card;
    };

    std::vector<MulliganOfferedCard> offer;
    for (int32_t id : state.starting_hand) {
        auto found = state.entities.find(id);
        if (found == state.entities.end()) continue;
        bool kept = state.mulligan_choice_seen ? state.mulligan_kept.contains(id)
                                               : found->second.zone == zone_names::kHand;
        offer.push_back(offered(found->second, kept));
    }
    if (!offer.empty() || state.local_player <= 0) return offer;

    auto tag_of = [](const Entity& entity, const char* tag) -> std::optional<int32_t> {
        auto found = entity.tags.find(tag);
        if (found == entity.tags.end()) return std::nullopt;
        return found->second;
    };
    for (const auto& [id, entity] : state.entities) {
        bool listed =
            std::any_of(offer.begin(), offer.end(), [id](const auto& c) { return c.entity_id == id; });
        if (listed) continue;
        bool local =
            tag_of(entity, "CONTROLLER") == state.local_player || entity.controller == state.local_player;
        std::optional<int32_t> zone_tag = tag_of(entity, "ZONE");
        bool in_hand = zone_tag == zone::kHand || entity.zone == zone_names::kHand;
        int32_t type_tag = tag_of(entity, "CARDTYPE").value_or(0);
        if (!local || !in_hand || type_tag == card_type::kHero || type_tag == card_type::kHeroPower) continue;
        if (entity.card_id.empty() || entity.card_id.find(card_ids::kTheCoin) != std::string::npos ||
            entity.card_id.find(card_ids::kCoinMarker) != std::string::npos) {
            continue;
        }
        bool kept = !state.mulligan_kept.empty()
                        ? (!state.mulligan_choice_seen || state.mulligan_kept.contains(id))
                        : !state.mulligan_choice_seen;
        offer.push_back(offered(entity, kept));
        if (offer.size() == 4) break;
    }
    return offer;
}

}  // namespace tarnwick::tracker
