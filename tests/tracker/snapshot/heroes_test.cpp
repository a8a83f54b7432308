/*
 * Tests the helpers that describe each side's hero and board: the class taken from a hero card id,
 * from tags or from the side's hero power; the hero summary read from hero and weapon tags; and
 * the board in position order. The last two tests build a one-minion board per case, pass it
 * through board_minions and then compute_board_damage, and check whether it may hit the hero along
 * with its face and rush damage. Each case changes only the tags and, sometimes, the turn its
 * control was taken.
 */
#include "tracker/snapshot/heroes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tracker/snapshot/damage.hpp"
#include "tracker/snapshot/snapshot_fixtures.hpp"

namespace tarnwick::tracker {
namespace {

using testing::match_state;
using testing::put;

// The id alone decides the class: lower-case and prefixed ids still match, some ids without HERO
// map to a class, and anything else is UNKNOWN.
TEST(Heroes, ClassOfHeroCard) {
    const std::pair<const char*, const char*> cases[] = {
        {"HERO_04y", "PALADIN"},    {"HERO_09", "PRIEST"},
        {"HERO_10", "DEMONHUNTER"}, {"HERO_08", "MAGE"},
        {"hero_02c", "SHAMAN"},     {"CS2_017", "DRUID"},
        {"HERO_11", "DEATHKNIGHT"}, {"BT_DEMONHUNTER_x", "DEMONHUNTER"},
        {"EX1_001", "UNKNOWN"},     {"", "UNKNOWN"},
        {"xHERO_07", "WARLOCK"},    {"CS2_03", "UNKNOWN"},
    };
    for (const auto& [card_id, expected] : cases) EXPECT_EQ(class_of_hero_card(card_id), expected) << card_id;
}

TEST(Heroes, ClassFallsBackToTagsAndTheSidesHeroPowers) {
    GameState s = match_state();
    put(s, 10, 1, "SOME_HERO", "PLAY", "HERO", {{"CLASS", 7}});
    // An id that names no class falls back to the hero's CLASS tag.
    EXPECT_EQ(hero_class_and_power(s, 1, hero_summary(s.entities, 1)), "ROGUE");

    s.entities[10].tags["CLASS"] = 12;
    s.players[1] = Player{1, "me", 2};
    put(s, 2, 1, "", "", "", {{"CLASS", 12}});
    put(s, 11, 1, "HERO_09bp", "PLAY", "HERO_POWER");
    // Here neither the hero's id nor its CLASS tag settles the class, so the side's HERO_POWER
    // entity decides. Player 2 has none of these and is UNKNOWN.
    EXPECT_EQ(hero_class_and_power(s, 1, hero_summary(s.entities, 1)), "PRIEST");
    EXPECT_EQ(hero_class_and_power(s, 2, hero_summary(s.entities, 2)), "UNKNOWN");
}

TEST(Heroes, HeroSummaryReadsHealthAttacksAndWeapon) {
    GameState s = match_state();
    put(s, 10, 1, "HERO_01", "PLAY", "HERO",
        {{"HEALTH", 30},
         {"DAMAGE", 35},
         {"ARMOR", -2},
         {"ATK", 3},
         {"WINDFURY", 1},
         {"NUM_ATTACKS_THIS_TURN", 1}});
    Entity& weapon = put(s, 12, 1, "W", "PLAY", "WEAPON", {{"ATK", 3}, {"DURABILITY", 2}, {"DAMAGE", 1}});
    weapon.name = "Axe";
    HeroSummary h = hero_summary(s.entities, 1);
    // Health is 30-35 floored at 0, and the negative armor reads as 0. A hero with no name gets
    // "Hero".
    EXPECT_EQ(h.health, 0);
    EXPECT_EQ(h.max_health, 30);
    EXPECT_EQ(h.armor, 0);
    EXPECT_EQ(h.name, "Hero");
    // Windfury allows 2 attacks, and one is made, so 1 remains. The weapon's durability is 2 minus
    // damage 1, which gives 1.
    EXPECT_EQ(h.attacks_remaining, 1);
    EXPECT_TRUE(h.can_attack);
    EXPECT_EQ(h.weapon_name, "Axe");
    EXPECT_EQ(h.weapon_durability, 1);

    s.entities[10].tags["NUM_ATTACKS_THIS_TURN"] = 2;
    h = hero_summary(s.entities, 1);
    EXPECT_EQ(h.attacks_remaining, 0);
    EXPECT_FALSE(h.can_attack);

    // A weapon but no hero: only the weapon fields are filled.
    HeroSummary weapon_only = hero_summary(
        [&] {
            auto entities = s.entities;
            entities.erase(10);
            return entities;
        }(),
        1);
    EXPECT_EQ(weapon_only.entity_id, 0);
    EXPECT_EQ(weapon_only.name, "");
    EXPECT_EQ(weapon_only.weapon_atk, 3);
}

// Minions are ordered by zone_position (B, C, A), and controller 2's D is left out. A name comes
// from card_names when present, otherwise "Minion".
TEST(Heroes, BoardInPositionOrderWithAttackRules) {
    GameState s = match_state();
    put(s, 20, 1, "A", "PLAY", "MINION", {{"ATK", 2}, {"HEALTH", 2}, {"MEGA_WINDFURY", 1}}).zone_position = 3;
    put(s, 21, 1, "B", "PLAY", "MINION", {{"ATK", 1}, {"HEALTH", 1}, {"CANNOT_ATTACK_HEROES", 1}})
        .zone_position = 1;
    put(s, 22, 1, "C", "PLAY", "MINION", {{"ATK", 1}, {"HEALTH", 1}, {"NUM_TURNS_IN_PLAY", 1}})
        .zone_position = 2;
    put(s, 23, 2, "D", "PLAY", "MINION").zone_position = 1;
    s.card_names["B"] = "Bee";
    std::vector<BoardMinion> board = board_minions(s, 1);
    ASSERT_EQ(board.size(), 3u);
    EXPECT_EQ(board[0].card_id, "B");
    EXPECT_EQ(board[0].name, "Bee");
    EXPECT_FALSE(board[0].can_attack_hero);
    EXPECT_EQ(board[1].name, "Minion");
    EXPECT_TRUE(board[1].can_attack_hero);
    EXPECT_EQ(board[2].card_id, "A");
    // Mega windfury gives 4 attacks and sets only the mega_windfury flag, not windfury.
    EXPECT_EQ(board[2].attacks_remaining, 4);
    EXPECT_TRUE(board[2].mega_windfury);
    EXPECT_FALSE(board[2].windfury);
}

// Marks a minion never taken over. It must differ from 0, which means taken this turn.
constexpr int32_t kNotTaken = -1;

// A 3-attack minion of the local player with these tags, taken over this
// many turns ago (or never): whether it may hit the hero, and the face and
// rush damage the board damage counts for it.
struct ReachCase {
    const char* name;
    std::map<std::string, int32_t> tags;
    int32_t face;
    int32_t rush;
    int32_t taken_turns_ago = kNotTaken;
};

// Puts the case's tags over the base tags and sets control_taken_turn to turn 9 minus the case's
// value. It then checks that can_attack_hero holds exactly when face damage is expected.
void expect_reach(const ReachCase& c, std::initializer_list<std::pair<const char*, int32_t>> base_tags) {
    SCOPED_TRACE(c.name);
    GameState s = match_state();
    s.turn = 9;
    Entity& minion = put(s, 20, 1, "M", "PLAY", "MINION", base_tags);
    minion.zone_position = 1;
    for (const auto& [tag, value] : c.tags) minion.tags[tag] = value;
    if (c.taken_turns_ago != kNotTaken) minion.control_taken_turn = s.turn - c.taken_turns_ago;
    const std::vector<BoardMinion> board = board_minions(s, 1);
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].can_attack_hero, c.face > 0);
    const BoardDamage damage = compute_board_damage(HeroSummary{}, board, HeroSummary{}, {});
    EXPECT_EQ(damage.available_face_damage, c.face);
    EXPECT_EQ(damage.rush_only_damage, c.rush);
}

// A rush minion without charge may attack minions only in the turn it
// entered play, however it entered, and even while exhausted; from its next
// turn on it reaches the hero. What else stops an attack still does.
TEST(Heroes, ARushMinionAttacksMinionsOnlyInTheTurnItEnteredPlay) {
    // The base minion has 3 attack and rush. Rush with windfury counts 2×3=6 as rush damage, and
    // once it has attacked while exhausted, nothing remains.
    const ReachCase cases[] = {
        {"played from hand", {{"JUST_PLAYED", 1}}, 0, 3},
        {"summoned: no JUST_PLAYED, no turns in play", {}, 0, 3},
        {"transformed: JUST_PLAYED 0, 0 turns in play", {{"JUST_PLAYED", 0}, {"NUM_TURNS_IN_PLAY", 0}}, 0, 3},
        {"with charge", {{"JUST_PLAYED", 1}, {"CHARGE", 1}}, 3, 0},
        {"with windfury", {{"JUST_PLAYED", 1}, {"WINDFURY", 1}}, 0, 6},
        {"with windfury, one attack made", {{"WINDFURY", 1}, {"NUM_ATTACKS_THIS_TURN", 1}}, 0, 3},
        {"rush and windfury gained while exhausted",
         {{"JUST_PLAYED", 1}, {"EXHAUSTED", 1}, {"WINDFURY", 1}},
         0,
         6},
        {"exhausted by its attack",
         {{"JUST_PLAYED", 1}, {"EXHAUSTED", 1}, {"NUM_ATTACKS_THIS_TURN", 1}},
         0,
         0},
        {"played last turn", {{"JUST_PLAYED", 0}, {"NUM_TURNS_IN_PLAY", 1}}, 3, 0},
        {"played last turn, exhausted", {{"NUM_TURNS_IN_PLAY", 2}, {"EXHAUSTED", 1}}, 0, 0},
        {"frozen", {{"JUST_PLAYED", 1}, {"FROZEN", 1}}, 0, 0},
        {"dormant", {{"DORMANT", 1}}, 0, 0},
        {"cannot attack", {{"CANT_ATTACK", 1}}, 0, 0},
        {"attack 0", {{"ATK", 0}}, 0, 0},
    };
    for (const ReachCase& c : cases) expect_reach(c, {{"ATK", 3}, {"HEALTH", 2}, {"RUSH", 1}});
}

// Any minion without charge spends the turn it entered play, or came under
// its player's control, without reaching the hero: with rush it attacks
// minions, without rush nothing, whatever EXHAUSTED says.
TEST(Heroes, AMinionWithoutRushAttacksNothingInTheTurnItEnteredPlay) {
    // Here the base minion has no rush. Control taken this turn (0 turns ago) blocks the face even
    // after 3 turns in play, and control taken 1 turn ago allows it.
    const ReachCase cases[] = {
        {"played from hand, not exhausted", {{"JUST_PLAYED", 1}}, 0, 0},
        {"summoned", {}, 0, 0},
        {"transformed turns after it was played",
         {{"JUST_PLAYED", 0}, {"NUM_TURNS_IN_PLAY", 0}, {"EXHAUSTED", 0}},
         0,
         0},
        {"a rush minion silenced", {{"JUST_PLAYED", 1}, {"RUSH", 0}, {"SILENCED", 1}}, 0, 0},
        {"played with charge", {{"JUST_PLAYED", 1}, {"CHARGE", 1}}, 3, 0},
        {"in play since last turn", {{"NUM_TURNS_IN_PLAY", 1}}, 3, 0},
        {"taken over this turn", {{"NUM_TURNS_IN_PLAY", 3}}, 0, 0, 0},
        {"a rush minion taken over this turn", {{"NUM_TURNS_IN_PLAY", 3}, {"RUSH", 1}}, 0, 3, 0},
        {"taken over with charge", {{"NUM_TURNS_IN_PLAY", 3}, {"CHARGE", 1}}, 3, 0, 0},
        {"taken over last turn", {{"NUM_TURNS_IN_PLAY", 4}}, 3, 0, 1},
    };
    for (const ReachCase& c : cases) expect_reach(c, {{"ATK", 3}, {"HEALTH", 2}});
}

}  // namespace
}  // namespace tarnwick::tracker
