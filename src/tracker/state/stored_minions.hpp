// Minions held by CAP_805t tokens: the POWER block of a CAP_805 card creates
// the token and either sets the held minions aside with the CAP_805 entity as
// their creator or, for an opponent's token, leaves only the board the block
// began with. Copies of a token hold the same minions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

struct StoredMinion {
    int32_t controller = 0;
    std::string card_id;

    bool operator==(const StoredMinion&) const = default;
};

// One open BLOCK_START.
struct BlockFrame {
    std::vector<int32_t> created_ids;  // FULL_ENTITY ids while this is the innermost CAP_805 POWER block
    std::vector<StoredMinion> stored_minions;  // board captured when a CAP_805 POWER block starts
    std::vector<int32_t> restored_ids;         // entities a GAME_RESET block wrote, in order
    int32_t source_entity = 0;
    bool is_power_block = false;
    bool is_game_reset = false;   // a rewind of the game to an earlier point
    uint32_t moves_at_start = 0;  // the game's count of moves when a rewind began
};

// Entities in PLAY whose card type is MINION and that are not dormant
// (no DORMANT tag, or one other than 1), in the entity map's order.
std::vector<const Entity*> non_dormant_minions_in_play(const GameState& state);

// Files a created entity id with the innermost open CAP_805 POWER block.
void record_stored_creation(std::vector<BlockFrame>& block_stack, int32_t entity_id, const GameState& state);

// Closes the innermost block; true when some token received stored cards.
bool end_block(std::vector<BlockFrame>& block_stack, GameState& state);

// Stores the list on the entity and on every CAP_805t copy of it that holds none yet.
void apply_copied_from(GameState& state, int32_t entity_id, const std::vector<std::string>& card_ids);

}  // namespace tarnwick::tracker
