// The Power.log line parser: one line at a time into updates of a GameState.
// Several constructs span lines (an entity header and its "tag=" lines,
// nested blocks, a mulligan choice with its entity lines), so the parser
// keeps a small state of its own beside the game state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tracker/state/game_state.hpp"
#include "tracker/state/stored_minions.hpp"

namespace tarnwick::tracker {

// Which player a mulligan choice belongs to.
struct ChoiceOwner {
    std::string player_name;
    int32_t player_id = 0;  // 0 until an entity line of the choice names the player
};

// One per watcher thread and one per replayed game; never shared.
struct PowerParser {
    std::vector<BlockFrame> block_stack;    // innermost last
    std::optional<int32_t> pending_entity;  // the entity following "tag=" lines belong to
    std::optional<int32_t> current_choice;  // the mulligan choice whose entity lines are being read
    std::unordered_map<int32_t, ChoiceOwner> choice_owners;
};

// What a line did, as the watcher needs to know it.
enum class Effect {
    None,
    // The tracker must send a new snapshot: a new game, a tag change on an
    // entity, or a block end that stored minions.
    SnapshotDue,
};

// Reads one line (with or without its line end; UTF-8 text) into the state.
// Never fails.
Effect parse_line(PowerParser& parser, std::string_view line, GameState& state);

// One entity line of a "DebugPrintEntityChoices()" block.
void parse_offered_choice(PowerParser& parser, std::string_view payload, GameState& state);
// One entity line of a "DebugPrintEntitiesChosen()" block.
void parse_chosen_entities(std::string_view payload, GameState& state);

}  // namespace tarnwick::tracker
