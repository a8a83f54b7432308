// Small readers of an entity's tags shared by the snapshot's builders. Log
// values can be anything, so sums and differences are taken in 64 bits and
// clamped to the 32-bit range of the record they end up in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// Tag names as stored keys. Kept as strings so a look-up builds no temporary.
namespace tag {
inline const std::string kArmor = "ARMOR";
inline const std::string kAtk = "ATK";
inline const std::string kCannotAttackHeroes = "CANNOT_ATTACK_HEROES";
inline const std::string kCantAttack = "CANT_ATTACK";
inline const std::string kCharge = "CHARGE";
inline const std::string kClass = "CLASS";
inline const std::string kCorpses = "CORPSES";
inline const std::string kCost = "COST";
inline const std::string kDamage = "DAMAGE";
inline const std::string kDivineShield = "DIVINE_SHIELD";
inline const std::string kDormant = "DORMANT";
inline const std::string kDurability = "DURABILITY";
inline const std::string kExhausted = "EXHAUSTED";
inline const std::string kFrozen = "FROZEN";
inline const std::string kHealth = "HEALTH";
inline const std::string kJustPlayed = "JUST_PLAYED";
inline const std::string kMegaWindfury = "MEGA_WINDFURY";
inline const std::string kNumAttacksThisTurn = "NUM_ATTACKS_THIS_TURN";
inline const std::string kNumTurnsInPlay = "NUM_TURNS_IN_PLAY";
inline const std::string kResources = "RESOURCES";
inline const std::string kResourcesUsed = "RESOURCES_USED";
inline const std::string kRush = "RUSH";
inline const std::string kSpellpower = "SPELLPOWER";
inline const std::string kStealth = "STEALTH";
inline const std::string kTaunt = "TAUNT";
inline const std::string kTempResources = "TEMP_RESOURCES";
inline const std::string kWindfury = "WINDFURY";
}  // namespace tag

inline std::optional<int32_t> find_tag(const Entity& entity, const std::string& name) {
    auto found = entity.tags.find(name);
    if (found == entity.tags.end()) return std::nullopt;
    return found->second;
}

// A tag the entity does not carry reads as 0.
inline int64_t tag_or_zero(const Entity& entity, const std::string& name) {
    auto found = entity.tags.find(name);
    return found == entity.tags.end() ? 0 : found->second;
}

inline bool tag_is_one(const Entity& entity, const std::string& name) {
    return tag_or_zero(entity, name) == 1;
}

inline int32_t clamp_i32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

inline uint32_t clamp_u32(int64_t value) {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace tarnwick::tracker
