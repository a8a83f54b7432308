#include "tracker/parser/parser.hpp"

#include <algorithm>

#include "tracker/matches/finalize.hpp"
#include "tracker/parser/entity_refs.hpp"
#include "tracker/parser/line_tokens.hpp"
#include "tracker/parser/tag_names.hpp"
#include "tracker/state/stored_minions.hpp"

namespace tarnwick::tracker {
namespace {

using line_tokens::after_first;
using line_tokens::contains;
using line_tokens::first_token;
using line_tokens::parse_int32;
using line_tokens::trim;
using line_tokens::value_to_space_or_bracket;

constexpr int32_t kGameEntity = 1;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character at a character index (not a byte index), or 0 past the end.
char ascii_char_at(std::string_view s, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < s.size(); ++pos) {
        if (is_continuation_byte(s[pos])) continue;
        if (seen++ == index) return s[pos];
    }
    return 0;
}

// "D 12:34:56.1234567 ..." keeps the hours, minutes and seconds of the stamp.
void note_log_time(std::string_view line, GameState& state) {
    if (!line.starts_with("D") || line.size() <= 9) return;
    std::string_view stamp = line_tokens::trim_start(line.substr(1));
    if (stamp.size() <= 7 || ascii_char_at(stamp, 2) != ':' || ascii_char_at(stamp, 5) != ':') return;
    if (stamp.size() > 8 && is_continuation_byte(stamp[8])) return;
    state.last_log_time.assign(stamp.substr(0, 8));
}

// Action lines of the task list repeat what the GameState lines already
// said; only their reveals of still hidden cards are taken.
void parse_task_list_line(std::string_view line, GameState& state) {
    auto rest = after_first(line, "SHOW_ENTITY - Updating Entity=");
    if (!rest) return;
    auto shown = parse_show_entity(*rest);
    if (!shown || !shown->card_id) return;
    auto found = state.entities.find(shown->entity_id);
    if (found == state.entities.end() || found->second.card_id.empty()) {
        reveal_card(state, shown->entity_id, *shown->card_id);
    }
}

bool parse_create_game(PowerParser& parser, std::string_view line, GameState& state) {
    reset_for_new_game(state);
    if (line.starts_with("D")) state.game_start_time.assign(line_tokens::second_token(line));
    parser.pending_entity.reset();
    parser.current_choice.reset();
    parser.choice_owners.clear();
    parser.block_stack.clear();
    return true;
}

int32_t block_source(std::string_view payload) {
    auto rest = after_first(payload, " Entity=");
    if (!rest) return 0;
    if (rest->starts_with("[")) {
        // The first token from "[" on that reads "id=<integer>".
        std::string_view text = *rest;
        while (!text.empty()) {
            text = line_tokens::trim_start(text);
            std::string_view token = first_token(text);
            if (token.empty()) break;
            if (token.starts_with("id=")) {
                if (auto id = parse_int32(token.substr(3))) return *id;
            }
            text = text.substr(token.size());
        }
        return 0;
    }
    return parse_int32(first_token(*rest)).value_or(0);
}

void parse_block_start(PowerParser& parser, std::string_view payload, GameState& state) {
    state.recording_starting_deck = false;
    parser.pending_entity.reset();
    BlockFrame frame;
    frame.source_entity = block_source(payload);
    frame.is_power_block = payload.starts_with("BLOCK_START BlockType=POWER ");
    if (frame.is_power_block) {
        auto source = state.entities.find(frame.source_entity);
        if (source != state.entities.end() && source->second.card_id == "CAP_805") {
            std::vector<const Entity*> minions = non_dormant_minions_in_play(state);
            std::stable_sort(minions.begin(), minions.end(), [](const Entity* a, const Entity* b) {
                if (a->controller != b->controller) return a->controller < b->controller;
                if (a->zone_position != b->zone_position) return a->zone_position < b->zone_position;
                return a->id < b->id;
            });
            for (const Entity* minion : minions)
                frame.stored_minions.push_back({minion->controller, minion->card_id});
        }
    }
    parser.block_stack.push_back(std::move(frame));
}

// FormatType=, GameType=, PlayerRank=, OpponentRank=. True when the line was
// taken; an empty value lets it fall through.
bool parse_game_setting(std::string_view payload, GameState& state) {
    static constexpr std::string_view kKeys[] = {"FormatType=", "GameType=", "PlayerRank=", "OpponentRank="};
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
        auto rest = after_first(payload, kKeys[k]);
        if (!rest) continue;
        std::string_view value = trim(*rest);
        if (value.empty()) return false;
        switch (k) {
            case 0:
                state.format.assign(value);
                break;
            case 1:
                state.game_type.assign(first_token(value));
                break;
            case 2:
                set_player_rank(state, value);
                break;
            default:
                set_opponent_rank(state, value);
                break;
        }
        return true;
    }
    return false;
}

std::string_view trim_spaces_and_commas(std::string_view s) {
    for (;;) {
        std::string_view trimmed = trim(s);
        while (!trimmed.empty() && trimmed.front() == ',') trimmed.remove_prefix(1);
        while (!trimmed.empty() && trimmed.back() == ',') trimmed.remove_suffix(1);
        if (trimmed.size() == s.size()) return trimmed;
        s = trimmed;
    }
}

// "PlayerID=1, PlayerName=Name#1234".
bool parse_player_name(std::string_view payload, GameState& state) {
    std::size_t id_at = payload.find("PlayerID=");
    if (id_at == std::string_view::npos) return false;
    std::size_t id_end = id_at + 9;
    std::size_t name_at = payload.find("PlayerName=");
    if (name_at == std::string_view::npos || name_at < id_end) return false;
    auto id = parse_int32(trim_spaces_and_commas(payload.substr(id_end, name_at - id_end)));
    if (!id) return false;
    set_player_name(state, *id, trim(payload.substr(name_at + 11)));
    return true;
}

std::optional<int32_t> first_token_after_id_key(std::string_view payload) {
    if (!payload.starts_with("id=")) return std::nullopt;
    return parse_int32(first_token(payload.substr(3)));
}

// The player name after "Player=" of a choice header, which ends at
// " TaskList=", " ChoiceType=" or " EntitiesCount=".
std::string_view choice_header_player(std::string_view payload) {
    auto rest = after_first(payload, "Player=");
    if (!rest) return {};
    std::string_view r = *rest;
    for (std::string_view end_key : {" TaskList=", " ChoiceType=", " EntitiesCount="}) {
        std::size_t end = r.find(end_key);
        if (end != std::string_view::npos) return trim(r.substr(0, end));
    }
    return trim(r);
}

void parse_choice_header(PowerParser& parser, std::string_view payload) {
    if (payload.starts_with("id=")) parser.current_choice.reset();
    if (!contains(payload, "ChoiceType=MULLIGAN")) return;
    auto choice = first_token_after_id_key(payload);
    if (!choice || !contains(payload, "Player=")) return;
    parser.choice_owners.insert_or_assign(*choice,
                                          ChoiceOwner{std::string(choice_header_player(payload)), 0});
    parser.current_choice = *choice;
}

void parse_send_choices(PowerParser& parser, std::string_view payload, GameState& state) {
    if (contains(payload, "ChoiceType=MULLIGAN")) {
        state.mulligan_choice_seen = true;
        if (auto choice = first_token_after_id_key(payload)) {
            auto owner = parser.choice_owners.find(*choice);
            if (owner != parser.choice_owners.end()) set_local_player(state, owner->second.player_id);
        }
    }
    if (auto rest = after_first(payload, "player=")) {
        auto player = parse_int32(line_tokens::digit_run(*rest));
        if (player == 1 || player == 2) set_local_player(state, *player);
    }
    if (contains(payload, "m_chosenEntities") && contains(payload, "id=")) {
        auto id = parse_int32(value_to_space_or_bracket(*after_first(payload, "id=")));
        if (!id) return;
        mark_mulligan_kept(state, *id);
        if (auto rest = after_first(payload, "cardId=")) {
            std::string_view card_id = trim(value_to_space_or_bracket(*rest));
            if (!card_id.empty()) reveal_card(state, *id, card_id);
        }
    }
}

// The header of a chosen list names the choosing player: for a choice whose
// player id is known, that is the player's name, also when the game header
// only gave a placeholder.
void parse_chosen_header(PowerParser& parser, std::string_view payload, GameState& state) {
    state.mulligan_choice_seen = true;
    auto choice = first_token_after_id_key(payload);
    if (!choice) return;
    auto owner = parser.choice_owners.find(*choice);
    if (owner == parser.choice_owners.end() || owner->second.player_id == 0) return;
    std::string_view name = choice_header_player(payload);
    if (name.empty() || is_placeholder_player_name(name)) return;
    set_player_name(state, owner->second.player_id, name);
}

bool parse_player_entity(PowerParser& parser, std::string_view payload, GameState& state) {
    auto rest = after_first(payload, "Player EntityID=");
    if (!rest) return false;
    std::size_t space = rest->find(' ');
    if (space == std::string_view::npos) return false;
    auto entity = parse_int32(rest->substr(0, space));
    if (!entity) return false;
    parser.pending_entity = *entity;
    if (auto player_text = after_first(*rest, "PlayerID=")) {
        std::size_t end = player_text->find(' ');
        auto player = parse_int32(end == std::string_view::npos ? *player_text : player_text->substr(0, end));
        if (player) {
            Player& entry = state.players[*player];
            entry.player_id = *player;
            entry.entity_id = *entity;
        }
    }
    return true;
}

bool parse_full_entity(PowerParser& parser, std::string_view payload, GameState& state) {
    auto rest = after_first(payload, "FULL_ENTITY - Creating ID=");
    if (!rest) return false;
    auto id = parse_int32(first_token(*rest));
    if (!id) return false;
    parser.pending_entity = *id;
    record_stored_creation(parser.block_stack, *id, state);
    std::string_view second = line_tokens::second_token(*rest);
    if (second.size() >= 7 && second.starts_with("CardID=")) {
        std::string_view card_id = trim(second.substr(7));
        if (!card_id.empty()) reveal_card(state, *id, card_id);
    }
    return true;
}

bool parse_entity_update(PowerParser& parser, std::string_view payload, GameState& state) {
    auto rest = after_first(payload, "SHOW_ENTITY - Updating Entity=");
    if (!rest) rest = after_first(payload, "CHANGE_ENTITY - Updating Entity=");
    if (!rest) return false;
    if (auto shown = parse_show_entity(*rest)) {
        parser.pending_entity = shown->entity_id;
        if (shown->card_id) reveal_card(state, shown->entity_id, *shown->card_id);
    }
    return true;
}

bool parse_tag_line(PowerParser& parser, std::string_view payload, GameState& state) {
    if (!parser.pending_entity || payload.size() < 4) return false;
    if (!payload.starts_with("tag=") && !payload.starts_with("tag =")) return false;
    auto r = after_first(payload, "tag=");
    if (!r) return false;
    std::size_t space = r->find(' ');
    auto value_text = after_first(*r, "value=");
    if (space == std::string_view::npos || !value_text) return false;
    apply_tag(state, *parser.pending_entity, r->substr(0, space), parse_tag_value(trim(*value_text)));
    return true;
}

// Decides whether a player named in a TAG_CHANGE is the local one. Besides
// the names the log gave, a name that is not the opponent's is the local
// player's own once the opponent's name is known (the game header often only
// says "UNKNOWN HUMAN PLAYER" for one side).
bool named_player_is_local(std::string_view name, GameState& state) {
    if (state.local_player == 0) return true;
    const int32_t other = state.local_player == 1 ? 2 : 1;
    std::string local_name = state.local_player_name;
    if (local_name.empty()) {
        if (auto local = state.players.find(state.local_player); local != state.players.end()) {
            local_name = local->second.name;
        }
    }
    if (!local_name.empty()) {
        if (local_name == name) return true;
        Player& opponent = state.players[other];
        opponent.player_id = other;
        opponent.name = std::string(name);
        return false;
    }
    auto opponent = state.players.find(other);
    if (opponent == state.players.end() || opponent->second.name.empty() || opponent->second.name == name) {
        return false;
    }
    set_player_name(state, state.local_player, name);
    return true;
}

bool parse_named_tag_change(std::string_view text, const TagChange& change, GameState& state) {
    std::string_view name = entity_part(text);
    if (name.empty() || name.starts_with("[") || name == "GameEntity" || is_placeholder_player_name(name)) {
        return false;
    }
    const bool is_local = named_player_is_local(name, state);

    // Every tag the log writes against a player's name belongs to that
    // player's entity: whose turn it is, mana, and the rest.
    bool reached_entity = false;
    if (int32_t player_id = player_named(state, name)) {
        int32_t entity_id = state.players[player_id].entity_id;
        if (entity_id > 0) {
            apply_player_tag(state, entity_id, change.tag, change.value);
            reached_entity = true;
        }
    }

    if (change.tag == "PLAYSTATE" && state.local_player != 0) {
        record_play_state(state, is_local, change.value);
    } else if (change.tag == "MULLIGAN_STATE" && (is_local || state.local_player == 0)) {
        if (change.value == 2 || change.value == 4) finish_mulligan(state);
        if (change.value == 1) state.mulligan_active = true;
    }
    return reached_entity;
}

bool parse_tag_change(PowerParser& parser, std::string_view text, GameState& state) {
    parser.pending_entity.reset();
    auto change = parse_entity_ref(text);
    if (!change) return false;
    if (!change->entity_id) return parse_named_tag_change(text, *change, state);

    const int32_t id = *change->entity_id;
    if (change->card_id) reveal_card(state, id, *change->card_id);
    if (change->entity_name) set_entity_name(state, id, *change->entity_name);
    if (change->player) apply_tag(state, id, "CONTROLLER", *change->player);
    apply_tag(state, id, change->tag, change->value);
    if (id == kGameEntity) {
        if (change->tag == "TURN") state.turn = change->value;
        if ((change->tag == "STATE" && change->value == 3) ||
            (change->tag == "STEP" && change->value == 15)) {
            if (state.result && !state.match_finalized) finalize_match(state);
            state.in_match = false;
        }
    }
    return true;
}

// "HIDE_ENTITY - Entity=<ref> tag=ZONE value=DECK": a card that goes out of
// sight (traded back into the deck, and similar) still changes zone.
bool parse_hide_entity(PowerParser& parser, std::string_view text, GameState& state) {
    parser.pending_entity.reset();
    auto change = parse_entity_ref(text);
    if (!change || !change->entity_id) return false;
    apply_tag(state, *change->entity_id, change->tag, change->value);
    return true;
}

}  // namespace

bool parse_line(PowerParser& parser, std::string_view raw_line, GameState& state) {
    const std::string_view line = trim(raw_line);
    if (line.empty()) return false;

    if (contains(line, "PowerTaskList.")) {
        parse_task_list_line(line, state);
        return false;
    }
    note_log_time(line, state);

    std::string_view payload = line;
    if (std::size_t dash = line.find(" - "); dash != std::string_view::npos)
        payload = trim(line.substr(dash + 3));

    if (contains(payload, "CREATE_GAME")) return parse_create_game(parser, line, state);
    if (payload.starts_with("BLOCK_START")) {
        parse_block_start(parser, payload, state);
        return false;
    }
    if (parse_game_setting(payload, state)) return false;
    if (parse_player_name(payload, state)) return false;

    if (contains(payload, "Entities[") && !contains(payload, "m_chosenEntities")) {
        if (contains(line, "DebugPrintEntitiesChosen")) {
            parse_chosen_entities(payload, state);
        } else {
            parse_offered_choice(parser, payload, state);
        }
        return false;
    }
    if (contains(line, "DebugPrintEntityChoices()")) {
        parse_choice_header(parser, payload);
        return false;
    }
    if (contains(line, "SendChoices()")) {
        parse_send_choices(parser, payload, state);
        return false;
    }
    if (contains(line, "DebugPrintEntitiesChosen()")) {
        parse_chosen_header(parser, payload, state);
        return false;
    }

    if (parse_player_entity(parser, payload, state)) return false;
    if (parse_full_entity(parser, payload, state)) return false;
    if (parse_entity_update(parser, payload, state)) return false;
    if (parse_tag_line(parser, payload, state)) return false;
    if (auto rest = after_first(payload, "TAG_CHANGE Entity=")) return parse_tag_change(parser, *rest, state);
    if (auto rest = after_first(payload, "HIDE_ENTITY - Entity="))
        return parse_hide_entity(parser, *rest, state);
    if (contains(line, "BLOCK_END")) {
        parser.pending_entity.reset();
        return end_block(parser, state);
    }
    return false;
}

void parse_offered_choice(PowerParser& parser, std::string_view payload, GameState& state) {
    auto id_text = after_first(payload, "id=");
    if (!id_text) return;
    auto entity = parse_int32(value_to_space_or_bracket(*id_text));
    if (!entity) return;
    if (auto rest = after_first(payload, "player=")) {
        if (auto player = parse_int32(line_tokens::digit_run(*rest))) {
            if (parser.current_choice) {
                auto owner = parser.choice_owners.find(*parser.current_choice);
                if (owner != parser.choice_owners.end()) {
                    owner->second.player_id = *player;
                    set_player_name(state, *player, owner->second.player_name);
                }
            }
            if (!contains(payload, "COIN") && !contains(payload, "GAME_005") && *player >= 1 &&
                *entity >= 1) {
                auto& pending = state.pending_hands[*player];
                if (std::find(pending.begin(), pending.end(), *entity) == pending.end())
                    pending.push_back(*entity);
                if (*player == state.local_player &&
                    std::find(state.starting_hand.begin(), state.starting_hand.end(), *entity) ==
                        state.starting_hand.end()) {
                    state.starting_hand.push_back(*entity);
                }
            }
        }
    }
    if (auto rest = after_first(payload, "cardId=")) {
        std::string_view card_id = trim(value_to_space_or_bracket(*rest));
        if (!card_id.empty()) reveal_card(state, *entity, card_id);
    }
}

void parse_chosen_entities(std::string_view payload, GameState& state) {
    auto id_text = after_first(payload, "id=");
    if (!id_text) return;
    auto entity = parse_int32(value_to_space_or_bracket(*id_text));
    if (!entity) return;
    if (auto rest = after_first(payload, "player=")) {
        auto player = parse_int32(line_tokens::digit_run(*rest));
        if (player && (state.local_player == 0 || *player == state.local_player))
            mark_mulligan_kept(state, *entity);
    } else {
        mark_mulligan_kept(state, *entity);
    }
    if (auto rest = after_first(payload, "cardId=")) {
        std::string_view card_id = trim(value_to_space_or_bracket(*rest));
        if (!card_id.empty()) reveal_card(state, *entity, card_id);
    }
}

}  // namespace tarnwick::tracker
