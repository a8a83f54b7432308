// The numbers the game writes for its enumerations, by name, so the rules
// read "zone::kHand" where the log says HAND or 3. The same number means
// different things under different tags, so each tag's values have their own
// namespace.
#pragma once

#include <cstdint>

namespace tarnwick::tracker {

// The game entity is always entity 1.
inline constexpr int32_t kGameEntity = 1;

namespace zone {
inline constexpr int32_t kPlay = 1;
inline constexpr int32_t kDeck = 2;
inline constexpr int32_t kHand = 3;
inline constexpr int32_t kGraveyard = 4;
inline constexpr int32_t kSecret = 5;
inline constexpr int32_t kSetAside = 6;
inline constexpr int32_t kRemovedFromGame = 7;
}  // namespace zone

namespace card_type {
inline constexpr int32_t kHero = 3;
inline constexpr int32_t kMinion = 4;
inline constexpr int32_t kSpell = 5;
inline constexpr int32_t kEnchantment = 6;
inline constexpr int32_t kWeapon = 7;
inline constexpr int32_t kItem = 8;
inline constexpr int32_t kToken = 9;
inline constexpr int32_t kHeroPower = 10;
}  // namespace card_type

namespace rarity {
inline constexpr int32_t kFree = 2;
inline constexpr int32_t kRare = 3;
inline constexpr int32_t kEpic = 4;
inline constexpr int32_t kLegendary = 5;
}  // namespace rarity

namespace play_state {
inline constexpr int32_t kPlaying = 1;
inline constexpr int32_t kWinning = 2;
inline constexpr int32_t kLosing = 3;
inline constexpr int32_t kWon = 4;
inline constexpr int32_t kLost = 5;
inline constexpr int32_t kTied = 6;
inline constexpr int32_t kDisconnected = 7;
inline constexpr int32_t kConceded = 8;
}  // namespace play_state

// The game entity's STATE.
namespace game_state_value {
inline constexpr int32_t kComplete = 3;
}  // namespace game_state_value

// The game entity's STEP.
namespace step {
inline constexpr int32_t kFinalGameover = 15;
}  // namespace step

namespace mulligan_state {
inline constexpr int32_t kInput = 1;
inline constexpr int32_t kDealing = 2;
inline constexpr int32_t kWaiting = 3;
inline constexpr int32_t kDone = 4;
}  // namespace mulligan_state

// Boolean tags (CURRENT_PLAYER and the like) and the class names.
inline constexpr int32_t kTagTrue = 1;

// The turns before the first real turn: 0 before the game starts, 1 while the
// mulligan runs.
inline constexpr int32_t kLastOpeningTurn = 1;
inline constexpr bool is_opening_turn(int32_t turn) { return turn == 0 || turn == kLastOpeningTurn; }

}  // namespace tarnwick::tracker
