#include "tracker/snapshot/heroes.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "tracker/snapshot/entity_reads.hpp"
#include "tracker/state/tag_names.hpp"

namespace tarnwick::tracker {
namespace {

constexpr int64_t kWindfuryAttacks = 2;
constexpr int64_t kMegaWindfuryAttacks = 4;
// Below this many bytes a card id is only searched for names and ids inside
// it, never tested by its beginning.
constexpr size_t kHeroIdPrefixMinLength = 7;

struct HeroRow {
    const char* class_name;
    const char* hero_id;
    const char* alternative_id;  // null when the class has none
};

// Tried in this order; the first row that matches decides. Both readers of
// a class from an id below go through this one table.
constexpr HeroRow kHeroRows[] = {
    {"WARRIOR", "HERO_01", "CS2_035"},   {"SHAMAN", "HERO_02", "CS2_026"},
    {"ROGUE", "HERO_03", "CS2_046"},     {"PALADIN", "HERO_04", "CS2_042"},
    {"HUNTER", "HERO_05", "CS2_041"},    {"DRUID", "HERO_06", "CS2_017"},
    {"WARLOCK", "HERO_07", "CS2_032"},   {"MAGE", "HERO_08", "CS2_022"},
    {"PRIEST", "HERO_09", "CS2_029"},    {"DEMONHUNTER", "HERO_10", nullptr},
    {"DEATHKNIGHT", "HERO_11", nullptr},
};

// The first entity of the side in play with this card type, in map order.
const Entity* first_in_play(const std::unordered_map<int32_t, Entity>& entities, int32_t side,
                            std::string_view card_type) {
    for (const auto& [id, entity] : entities) {
        if (entity.controller == side && entity.zone == zone_names::kPlay && entity.card_type == card_type)
            return &entity;
    }
    return nullptr;
}

// The CLASS tag of the entity with this id, when the entity exists and carries one.
std::string class_tag_of(const GameState& state, int32_t entity_id) {
    auto entity = state.entities.find(entity_id);
    if (entity == state.entities.end()) return kUnknownClass;
    auto value = find_tag(entity->second, tag::kClass);
    return value ? class_of_tag_value(*value) : std::string(kUnknownClass);
}

}  // namespace

HeroSummary hero_summary(const std::unordered_map<int32_t, Entity>& entities, int32_t side) {
    HeroSummary summary;
    if (const Entity* hero = first_in_play(entities, side, card_type_names::kHero)) {
        summary.entity_id = hero->id;
        summary.card_id = hero->card_id;
        summary.name = hero->name.empty() ? "Hero" : hero->name;
        summary.health = clamp_i32(
            std::max<int64_t>(tag_or_zero(*hero, tag::kHealth) - tag_or_zero(*hero, tag::kDamage), 0));
        summary.max_health = clamp_i32(tag_or_zero(*hero, tag::kHealth));
        summary.armor = clamp_i32(std::max<int64_t>(tag_or_zero(*hero, tag::kArmor), 0));
        summary.atk = clamp_i32(std::max<int64_t>(tag_or_zero(*hero, tag::kAtk), 0));
        summary.frozen = tag_is_one(*hero, tag::kFrozen);
        summary.exhausted = tag_is_one(*hero, tag::kExhausted);
        const int64_t attacks = tag_is_one(*hero, tag::kWindfury) ? kWindfuryAttacks : 1;
        const int64_t left = attacks - tag_or_zero(*hero, tag::kNumAttacksThisTurn);
        summary.attacks_remaining = clamp_i32(std::max<int64_t>(left, 0));
        summary.can_attack = left >= 1 && summary.atk >= 1 && !summary.frozen && !summary.exhausted &&
                             tag_or_zero(*hero, tag::kCantAttack) == 0;
    }
    if (const Entity* weapon = first_in_play(entities, side, card_type_names::kWeapon)) {
        summary.weapon_name = weapon->name;
        summary.weapon_atk = clamp_i32(std::max<int64_t>(tag_or_zero(*weapon, tag::kAtk), 0));
        summary.weapon_durability = clamp_i32(std::max<int64_t>(
            tag_or_zero(*weapon, tag::kDurability) - tag_or_zero(*weapon, tag::kDamage), 0));
    }
    return summary;
}

std::string class_of_tag_value(int64_t value) {
    switch (value) {
        case 1:
            return "DEATHKNIGHT";
        case 2:
            return "DRUID";
        case 3:
            return "HUNTER";
        case 4:
            return "MAGE";
        case 5:
            return "PALADIN";
        case 6:
            return "PRIEST";
        case 7:
            return "ROGUE";
        case 8:
            return "SHAMAN";
        case 9:
            return "WARLOCK";
        case 10:
            return "WARRIOR";
        case 14:
            return "DEMONHUNTER";
        default:
            return kUnknownClass;
    }
}

std::string class_of_hero_card(std::string_view card_id) {
    if (card_id.empty()) return kUnknownClass;
    const std::string upper = ascii_upper(card_id);
    // Checked first, so that the "HUNTER" inside it does not decide.
    if (upper.find("DEMONHUNTER") != std::string::npos) return "DEMONHUNTER";
    for (const HeroRow& row : kHeroRows) {
        const bool by_prefix =
            upper.size() >= kHeroIdPrefixMinLength &&
            (upper.starts_with(row.hero_id) || (row.alternative_id && upper.starts_with(row.alternative_id)));
        if (by_prefix || upper.find(row.class_name) != std::string::npos ||
            upper.find(row.hero_id) != std::string::npos)
            return row.class_name;
    }
    return kUnknownClass;
}

std::string class_of_hero_id(std::string_view text) {
    const std::string upper = ascii_upper(text);
    for (const HeroRow& row : kHeroRows) {
        if (upper.find(row.hero_id) != std::string::npos || upper == row.class_name ||
            (row.alternative_id && upper.find(row.alternative_id) != std::string::npos))
            return row.class_name;
    }
    return "";
}

std::string hero_class_and_power(const GameState& state, int32_t side, const HeroSummary& hero) {
    std::string name = class_of_hero_card(hero.card_id);
    if (name != kUnknownClass) return name;
    name = class_tag_of(state, hero.entity_id);
    if (name != kUnknownClass) return name;
    if (auto player = state.players.find(side); player != state.players.end()) {
        name = class_tag_of(state, player->second.entity_id);
        if (name != kUnknownClass) return name;
    }
    for (const auto& [id, entity] : state.entities) {
        if (entity.controller != side ||
            (entity.card_type != card_type_names::kHero && entity.card_type != card_type_names::kHeroPower))
            continue;
        name = class_of_tag_value(tag_or_zero(entity, tag::kClass));
        if (name == kUnknownClass) name = class_of_hero_card(entity.card_id);
        if (name != kUnknownClass) return name;
    }
    return kUnknownClass;
}

std::vector<BoardMinion> board_minions(const GameState& state, int32_t side) {
    std::vector<BoardMinion> board;
    for (const auto& [id, e] : state.entities) {
        if (e.controller != side || e.zone != zone_names::kPlay || e.card_type != card_type_names::kMinion)
            continue;
        BoardMinion m;
        m.entity_id = e.id;
        m.card_id = e.card_id;
        if (!e.name.empty()) {
            m.name = e.name;
        } else if (auto cached = state.card_names.find(e.card_id); cached != state.card_names.end()) {
            m.name = cached->second;
        } else {
            m.name = "Minion";
        }
        m.atk = clamp_i32(std::max<int64_t>(tag_or_zero(e, tag::kAtk), 0));
        m.health =
            clamp_i32(std::max<int64_t>(tag_or_zero(e, tag::kHealth) - tag_or_zero(e, tag::kDamage), 0));
        m.max_health = clamp_i32(tag_or_zero(e, tag::kHealth));
        m.zone_pos = e.zone_position;
        m.exhausted = tag_is_one(e, tag::kExhausted);
        m.frozen = tag_is_one(e, tag::kFrozen);
        m.cant_attack = tag_is_one(e, tag::kCantAttack);
        m.dormant = tag_is_one(e, tag::kDormant);
        m.stealth = tag_is_one(e, tag::kStealth);
        m.divine_shield = tag_is_one(e, tag::kDivineShield);
        m.charge = tag_is_one(e, tag::kCharge);
        m.rush = tag_is_one(e, tag::kRush);
        m.windfury = tag_is_one(e, tag::kWindfury);
        m.mega_windfury = tag_is_one(e, tag::kMegaWindfury);
        const int64_t attacks_this_turn = tag_or_zero(e, tag::kNumAttacksThisTurn);
        m.attacks_this_turn = clamp_i32(attacks_this_turn);
        const int64_t attacks = m.mega_windfury ? kMegaWindfuryAttacks : m.windfury ? kWindfuryAttacks : 1;
        const int64_t left = attacks - attacks_this_turn;
        m.attacks_remaining = clamp_i32(std::max<int64_t>(left, 0));
        // A minion without charge may not attack the hero in the turn it
        // entered play, however it entered: played from hand, summoned,
        // transformed or taken over from the other player. With rush it may
        // attack minions, without rush nothing; the game does not always
        // write EXHAUSTED for it (a transformation or a silence clears it,
        // a change of control leaves it as it was). The game counts
        // NUM_TURNS_IN_PLAY up at every turn's start and sets it back to 0
        // when it transforms a minion, so a minion that has none (or 0)
        // entered this turn; only a card played from hand also carries
        // JUST_PLAYED, which the game clears as the turn ends. A change of
        // control the state notes itself.
        const bool entered_this_turn = tag_or_zero(e, tag::kNumTurnsInPlay) <= 0 ||
                                       tag_is_one(e, tag::kJustPlayed) ||
                                       (e.control_taken_turn != 0 && e.control_taken_turn == state.turn);
        const bool first_turn = entered_this_turn && !m.charge;
        m.rush_turn = first_turn && m.rush;
        m.resting_turn = first_turn && !m.rush;
        m.can_attack_hero = !m.exhausted && !m.frozen && !m.dormant && !m.cant_attack && m.health > 0 &&
                            m.atk >= 1 && left >= 1 && tag_or_zero(e, tag::kCannotAttackHeroes) == 0 &&
                            !first_turn;
        m.taunt = tag_is_one(e, tag::kTaunt);
        board.push_back(std::move(m));
    }
    std::stable_sort(board.begin(), board.end(),
                     [](const BoardMinion& a, const BoardMinion& b) { return a.zone_pos < b.zone_pos; });
    return board;
}

}  // namespace tarnwick::tracker
