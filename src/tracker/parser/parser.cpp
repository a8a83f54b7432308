#include "tracker/parser/parser.hpp"

#include <algorithm>

#include "tracker/parser/entity_refs.hpp"
#include "tracker/state/card_ids.hpp"
#include "tracker/state/line_tokens.hpp"
#include "tracker/state/stored_minions.hpp"
#include "tracker/state/tag_names.hpp"
#include "tracker/state/tag_values.hpp"

namespace tarnwick::tracker {
namespace {

using line_tokens::after_first;
using line_tokens::contains;
using line_tokens::first_token;
using line_tokens::parse_int32;
using line_tokens::trim;
using line_tokens::value_to_space_or_bracket;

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

void parse_create_game(PowerParser& parser, std::string_view line, GameState& state) {
    reset_for_new_game(state);
    if (line.starts_with("D")) state.game_start_time.assign(line_tokens::second_token(line));
    parser.pending_entity.reset();
    parser.current_choice.reset();
    parser.choice_owners.clear();
    parser.block_stack.clear();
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

// "BLOCK_START BlockType=GAME_RESET ...": the game goes back to an earlier
// point and writes every entity as it was there.
bool is_game_reset(std::string_view payload) {
    constexpr std::string_view kMarker = "BLOCK_START BlockType=GAME_RESET";
    return payload.starts_with(kMarker) &&
           (payload.size() == kMarker.size() || payload[kMarker.size()] == ' ');
}

// The innermost open rewind, if any.
BlockFrame* open_rewind(std::vector<BlockFrame>& block_stack) {
    for (auto frame = block_stack.rbegin(); frame != block_stack.rend(); ++frame) {
        if (frame->is_game_reset) return &*frame;
    }
    return nullptr;
}

void parse_block_start(PowerParser& parser, std::string_view payload, GameState& state) {
    state.recording_starting_deck = false;
    parser.pending_entity.reset();
    BlockFrame frame;
    frame.source_entity = block_source(payload);
    frame.is_power_block = payload.starts_with("BLOCK_START BlockType=POWER ");
    frame.is_game_reset = is_game_reset(payload);
    frame.moves_at_start = state.moves;
    if (frame.is_power_block) {
        auto source = state.entities.find(frame.source_entity);
        if (source != state.entities.end() && source->second.card_id == card_ids::kMinionStorer) {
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

enum class GameSettingKey { Format, GameType, PlayerRank, OpponentRank };

struct GameSetting {
    GameSettingKey key;
    std::string_view value;
};

// FormatType=, GameType=, PlayerRank=, OpponentRank=: the first of them the
// line holds, when its value is not empty (an empty value lets the line fall
// through to the later rules).
std::optional<GameSetting> find_game_setting(std::string_view payload) {
    static constexpr std::pair<std::string_view, GameSettingKey> kKeys[] = {
        {"FormatType=", GameSettingKey::Format},
        {"GameType=", GameSettingKey::GameType},
        {"PlayerRank=", GameSettingKey::PlayerRank},
        {"OpponentRank=", GameSettingKey::OpponentRank},
    };
    for (const auto& [marker, key] : kKeys) {
        auto rest = after_first(payload, marker);
        if (!rest) continue;
        std::string_view value = trim(*rest);
        if (value.empty()) return std::nullopt;
        return GameSetting{key, value};
    }
    return std::nullopt;
}

void parse_game_setting(const GameSetting& setting, GameState& state) {
    switch (setting.key) {
        case GameSettingKey::Format:
            state.format.assign(setting.value);
            break;
        case GameSettingKey::GameType:
            state.game_type.assign(first_token(setting.value));
            break;
        case GameSettingKey::PlayerRank:
            set_player_rank(state, setting.value);
            break;
        case GameSettingKey::OpponentRank:
            set_opponent_rank(state, setting.value);
            break;
    }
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

struct PlayerNameLine {
    int32_t player_id = 0;
    std::string_view name;
};

// "PlayerID=1, PlayerName=Name#1234".
std::optional<PlayerNameLine> find_player_name(std::string_view payload) {
    constexpr std::string_view kIdKey = "PlayerID=";
    constexpr std::string_view kNameKey = "PlayerName=";
    std::size_t id_at = payload.find(kIdKey);
    if (id_at == std::string_view::npos) return std::nullopt;
    std::size_t id_end = id_at + kIdKey.size();
    std::size_t name_at = payload.find(kNameKey);
    if (name_at == std::string_view::npos || name_at < id_end) return std::nullopt;
    auto id = parse_int32(trim_spaces_and_commas(payload.substr(id_end, name_at - id_end)));
    if (!id) return std::nullopt;
    return PlayerNameLine{*id, trim(payload.substr(name_at + kNameKey.size()))};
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

// An entity header: the id it names and the text after its marker.
struct EntityLine {
    int32_t id = 0;
    std::string_view rest;
};

// "Player EntityID=<entity> PlayerID=<player> ...".
std::optional<EntityLine> find_player_entity(std::string_view payload) {
    auto rest = after_first(payload, "Player EntityID=");
    if (!rest) return std::nullopt;
    std::size_t space = rest->find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto entity = parse_int32(rest->substr(0, space));
    if (!entity) return std::nullopt;
    return EntityLine{*entity, *rest};
}

void parse_player_entity(PowerParser& parser, const EntityLine& line, GameState& state) {
    parser.pending_entity = line.id;
    if (auto player_text = after_first(line.rest, "PlayerID=")) {
        std::size_t end = player_text->find(' ');
        auto player = parse_int32(end == std::string_view::npos ? *player_text : player_text->substr(0, end));
        if (player) {
            Player& entry = state.players[*player];
            entry.player_id = *player;
            entry.entity_id = line.id;
        }
    }
}

// "GameEntity EntityID=<id>": the game entity's own dump. A reconnect writes
// it with the running game's turn and step, which must not be lost.
std::optional<int32_t> find_game_entity(std::string_view payload) {
    auto rest = after_first(payload, "GameEntity EntityID=");
    if (!rest) return std::nullopt;
    return parse_int32(first_token(*rest));
}

// "FULL_ENTITY - Creating ID=<id> CardID=<card>".
std::optional<EntityLine> find_full_entity(std::string_view payload) {
    auto rest = after_first(payload, "FULL_ENTITY - Creating ID=");
    if (!rest) return std::nullopt;
    auto id = parse_int32(first_token(*rest));
    if (!id) return std::nullopt;
    return EntityLine{*id, *rest};
}

void parse_full_entity(PowerParser& parser, const EntityLine& line, GameState& state) {
    constexpr std::string_view kCardKey = "CardID=";
    parser.pending_entity = line.id;
    record_stored_creation(parser.block_stack, line.id, state);
    if (BlockFrame* rewind = open_rewind(parser.block_stack)) rewind->restored_ids.push_back(line.id);
    std::string_view second = line_tokens::second_token(line.rest);
    if (second.size() >= kCardKey.size() && second.starts_with(kCardKey)) {
        std::string_view card_id = trim(second.substr(kCardKey.size()));
        if (!card_id.empty()) reveal_card(state, line.id, card_id);
    }
}

// "FULL_ENTITY - Updating <ref> CardID=<card>": an existing entity written
// again with its tag lines, as a creation would: by a reconnect's dump, and
// by a rewind (a GAME_RESET block) for every entity it restores.
std::optional<std::string_view> find_entity_restore(std::string_view payload) {
    return after_first(payload, "FULL_ENTITY - Updating ");
}

// "SHOW_ENTITY - Updating Entity=<ref> CardID=<card>", and the same for CHANGE_ENTITY.
std::optional<std::string_view> find_entity_update(std::string_view payload) {
    auto rest = after_first(payload, "SHOW_ENTITY - Updating Entity=");
    if (!rest) rest = after_first(payload, "CHANGE_ENTITY - Updating Entity=");
    return rest;
}

void parse_entity_update(PowerParser& parser, std::string_view rest, GameState& state) {
    if (auto shown = parse_show_entity(rest)) {
        parser.pending_entity = shown->entity_id;
        if (shown->card_id) reveal_card(state, shown->entity_id, *shown->card_id);
    }
}

// A restore header whose entity cannot be read drops its tag lines rather
// than letting them land on the entity before it. Within a rewind, an entity
// whose card the header shows gets exactly the tags that follow; a hidden
// card's header is followed by its public tags only, which update it.
void parse_entity_restore(PowerParser& parser, std::string_view rest, GameState& state) {
    parser.pending_entity.reset();
    auto shown = parse_show_entity(rest);
    if (!shown) return;
    parser.pending_entity = shown->entity_id;
    if (BlockFrame* rewind = open_rewind(parser.block_stack)) {
        rewind->restored_ids.push_back(shown->entity_id);
        if (shown->card_id) forget_entity_tags(state, shown->entity_id);
    }
    if (shown->card_id) reveal_card(state, shown->entity_id, *shown->card_id);
}

// "tag=<name> value=<value>" below an entity header.
struct TagLine {
    std::string_view tag;
    std::string_view value_text;
};

std::optional<TagLine> find_tag_line(const PowerParser& parser, std::string_view payload) {
    if (!parser.pending_entity) return std::nullopt;
    if (!payload.starts_with("tag=") && !payload.starts_with("tag =")) return std::nullopt;
    auto r = after_first(payload, "tag=");
    if (!r) return std::nullopt;
    std::size_t space = r->find(' ');
    auto value_text = after_first(*r, "value=");
    if (space == std::string_view::npos || !value_text) return std::nullopt;
    return TagLine{r->substr(0, space), *value_text};
}

void parse_tag_line(const PowerParser& parser, const TagLine& line, GameState& state) {
    apply_tag_change(state, *parser.pending_entity, line.tag, parse_tag_value(trim(line.value_text)),
                     TagSource::EntityLine);
}

// Decides whether a player named in a TAG_CHANGE is the local one. A name
// that stands for a known player (exactly, or without its battle tag)
// decides by itself. Otherwise, besides the names the log gave, a name that is
// not the opponent's is the local player's own once the opponent's name is
// known (the game header often only says "UNKNOWN HUMAN PLAYER" for one side).
bool named_player_is_local(std::string_view name, GameState& state) {
    if (state.local_player == 0) return true;
    if (int32_t player = player_named(state, name)) return player == state.local_player;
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

Effect parse_named_tag_change(std::string_view text, const TagChange& change, GameState& state) {
    std::string_view name = entity_part(text);
    if (name.empty() || name.starts_with("[") || name == "GameEntity" || is_placeholder_player_name(name)) {
        return Effect::None;
    }
    const bool is_local = named_player_is_local(name, state);

    // Every tag the log writes against a player's name belongs to that
    // player's entity: whose turn it is, mana, and the rest.
    bool reached_entity = false;
    if (int32_t player_id = player_named(state, name)) {
        int32_t entity_id = state.players[player_id].entity_id;
        if (entity_id > 0) {
            apply_tag_change(state, entity_id, change.tag, change.value, TagSource::PlayerName);
            reached_entity = true;
        }
    }

    if (change.tag == "PLAYSTATE" && state.local_player != 0) {
        record_play_state(state, is_local, change.value);
    } else if (change.tag == "MULLIGAN_STATE" && (is_local || state.local_player == 0)) {
        if (change.value == mulligan_state::kDealing || change.value == mulligan_state::kDone)
            finish_mulligan(state);
        if (change.value == mulligan_state::kInput) state.mulligan_active = true;
    }
    return reached_entity ? Effect::SnapshotDue : Effect::None;
}

bool has_controller(const GameState& state, int32_t id) {
    auto entity = state.entities.find(id);
    return entity != state.entities.end() && entity->second.tags.contains("CONTROLLER");
}

Effect parse_tag_change(PowerParser& parser, std::string_view text, GameState& state) {
    parser.pending_entity.reset();
    auto change = parse_entity_ref(text);
    if (!change) return Effect::None;
    if (!change->entity_id) return parse_named_tag_change(text, *change, state);

    const int32_t id = *change->entity_id;
    if (change->card_id) reveal_card(state, id, *change->card_id);
    if (change->entity_name) set_entity_name(state, id, *change->entity_name);
    // The player a reference names lags behind a change of control (a
    // stolen minion keeps "player=" of its old owner for a while), so it only
    // fills in a controller the entity has not been given yet; an explicit
    // CONTROLLER tag decides.
    if (change->player && !has_controller(state, id))
        apply_tag_change(state, id, "CONTROLLER", *change->player, TagSource::TagChange);
    apply_tag_change(state, id, change->tag, change->value, TagSource::TagChange);
    return Effect::SnapshotDue;
}

// "HIDE_ENTITY - Entity=<ref> tag=ZONE value=DECK": a card that goes out of
// sight (traded back into the deck, and similar) still changes zone.
Effect parse_hide_entity(PowerParser& parser, std::string_view text, GameState& state) {
    parser.pending_entity.reset();
    auto change = parse_entity_ref(text);
    if (!change || !change->entity_id) return Effect::None;
    apply_tag_change(state, *change->entity_id, change->tag, change->value, TagSource::EntityLine);
    return Effect::SnapshotDue;
}

// The end of a rewind changes the whole game and always calls for a snapshot.
Effect parse_block_end(PowerParser& parser, GameState& state) {
    parser.pending_entity.reset();
    bool rewound = false;
    if (!parser.block_stack.empty() && parser.block_stack.back().is_game_reset) {
        end_rewind(state, std::move(parser.block_stack.back().restored_ids),
                   parser.block_stack.back().moves_at_start);
        rewound = true;
    }
    return end_block(parser.block_stack, state) || rewound ? Effect::SnapshotDue : Effect::None;
}

// The kinds of line, one parse function each.
enum class LineKind {
    Blank,
    TaskList,
    CreateGame,
    BlockStart,
    GameSetting,
    PlayerName,
    ChosenEntity,
    OfferedChoice,
    ChoiceHeader,
    SendChoices,
    ChosenHeader,
    PlayerEntity,
    GameEntity,
    FullEntity,
    EntityRestore,
    EntityUpdate,
    TagLine,
    TagChange,
    HideEntity,
    BlockEnd,
    Other,
};

// A line sorted into its kind, with what sorting it already read.
struct ClassifiedLine {
    LineKind kind = LineKind::Other;
    std::string_view line;     // trimmed
    std::string_view payload;  // after the first " - ", trimmed
    // What the kind's parse function reads: the text after the marker of an
    // entity header, TagChange or HideEntity; a player's name; a tag's name;
    // a setting's value.
    std::string_view text;
    std::string_view value;  // a tag line's value text
    int32_t id = 0;          // the entity or player the line names
    GameSettingKey setting = GameSettingKey::Format;
};

// The rules in the order they are tried: where several could take a line,
// the first one wins, and a rule that cannot use the line lets it through to
// the next.
ClassifiedLine classify_line(const PowerParser& parser, std::string_view raw_line) {
    ClassifiedLine c;
    c.line = trim(raw_line);
    if (c.line.empty()) {
        c.kind = LineKind::Blank;
        return c;
    }
    const std::string_view line = c.line;
    if (contains(line, "PowerTaskList.")) {
        c.kind = LineKind::TaskList;
        return c;
    }
    c.payload = line;
    if (std::size_t dash = line.find(" - "); dash != std::string_view::npos)
        c.payload = trim(line.substr(dash + 3));
    const std::string_view payload = c.payload;

    auto kind = [&]() -> LineKind {
        if (contains(payload, "CREATE_GAME")) return LineKind::CreateGame;
        if (payload.starts_with("BLOCK_START")) return LineKind::BlockStart;
        if (auto setting = find_game_setting(payload)) {
            c.setting = setting->key;
            c.text = setting->value;
            return LineKind::GameSetting;
        }
        if (auto name = find_player_name(payload)) {
            c.id = name->player_id;
            c.text = name->name;
            return LineKind::PlayerName;
        }
        if (contains(payload, "Entities[") && !contains(payload, "m_chosenEntities"))
            return contains(line, "DebugPrintEntitiesChosen") ? LineKind::ChosenEntity
                                                              : LineKind::OfferedChoice;
        if (contains(line, "DebugPrintEntityChoices()")) return LineKind::ChoiceHeader;
        if (contains(line, "SendChoices()")) return LineKind::SendChoices;
        if (contains(line, "DebugPrintEntitiesChosen()")) return LineKind::ChosenHeader;
        if (auto entity = find_player_entity(payload)) {
            c.id = entity->id;
            c.text = entity->rest;
            return LineKind::PlayerEntity;
        }
        if (auto entity = find_game_entity(payload)) {
            c.id = *entity;
            return LineKind::GameEntity;
        }
        if (auto entity = find_full_entity(payload)) {
            c.id = entity->id;
            c.text = entity->rest;
            return LineKind::FullEntity;
        }
        if (auto rest = find_entity_restore(payload)) {
            c.text = *rest;
            return LineKind::EntityRestore;
        }
        if (auto rest = find_entity_update(payload)) {
            c.text = *rest;
            return LineKind::EntityUpdate;
        }
        if (auto tag = find_tag_line(parser, payload)) {
            c.text = tag->tag;
            c.value = tag->value_text;
            return LineKind::TagLine;
        }
        if (auto rest = after_first(payload, "TAG_CHANGE Entity=")) {
            c.text = *rest;
            return LineKind::TagChange;
        }
        if (auto rest = after_first(payload, "HIDE_ENTITY - Entity=")) {
            c.text = *rest;
            return LineKind::HideEntity;
        }
        if (contains(line, "BLOCK_END")) return LineKind::BlockEnd;
        return LineKind::Other;
    };
    c.kind = kind();
    return c;
}

}  // namespace

Effect parse_line(PowerParser& parser, std::string_view raw_line, GameState& state) {
    const ClassifiedLine c = classify_line(parser, raw_line);
    if (c.kind != LineKind::Blank && c.kind != LineKind::TaskList) note_log_time(c.line, state);
    Effect effect = Effect::None;
    switch (c.kind) {
        case LineKind::Blank:
            break;
        case LineKind::TaskList:
            parse_task_list_line(c.line, state);
            break;
        case LineKind::CreateGame:
            parse_create_game(parser, c.line, state);
            effect = Effect::SnapshotDue;
            break;
        case LineKind::BlockStart:
            parse_block_start(parser, c.payload, state);
            break;
        case LineKind::GameSetting:
            parse_game_setting({c.setting, c.text}, state);
            break;
        case LineKind::PlayerName:
            set_player_name(state, c.id, c.text);
            break;
        case LineKind::ChosenEntity:
            parse_chosen_entities(c.payload, state);
            break;
        case LineKind::OfferedChoice:
            parse_offered_choice(parser, c.payload, state);
            break;
        case LineKind::ChoiceHeader:
            parse_choice_header(parser, c.payload);
            break;
        case LineKind::SendChoices:
            parse_send_choices(parser, c.payload, state);
            break;
        case LineKind::ChosenHeader:
            parse_chosen_header(parser, c.payload, state);
            break;
        case LineKind::PlayerEntity:
            parse_player_entity(parser, {c.id, c.text}, state);
            break;
        case LineKind::GameEntity:
            parser.pending_entity = c.id;
            break;
        case LineKind::FullEntity:
            parse_full_entity(parser, {c.id, c.text}, state);
            break;
        case LineKind::EntityRestore:
            parse_entity_restore(parser, c.text, state);
            break;
        case LineKind::EntityUpdate:
            parse_entity_update(parser, c.text, state);
            break;
        case LineKind::TagLine:
            parse_tag_line(parser, {c.text, c.value}, state);
            break;
        case LineKind::TagChange:
            effect = parse_tag_change(parser, c.text, state);
            break;
        case LineKind::HideEntity:
            effect = parse_hide_entity(parser, c.text, state);
            break;
        case LineKind::BlockEnd:
            effect = parse_block_end(parser, state);
            break;
        case LineKind::Other:
            break;
    }
    return effect;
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
            if (!contains(payload, card_ids::kCoinMarker) && !contains(payload, card_ids::kTheCoin) &&
                *player >= 1 && *entity >= 1) {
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
