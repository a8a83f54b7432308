// Board damage and the lethal check, with the bounded taunt search held to
// the answers of the plain exhaustive search on many random boards.
#include "tracker/snapshot/damage.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::tracker {
namespace {

// The exhaustive search exactly as the rule reads: every attack in order, each
// on any standing taunt while one stands, then the rest on the hero.
bool reference_search(const std::vector<int64_t>& attacks, size_t next, std::vector<TauntBlocker> taunts,
                      int64_t needed) {
    // With no taunt left, the remaining attacks all go face. If no attack is left the answer is
    // false, even when needed is 0 or less.
    if (taunts.empty()) {
        if (next >= attacks.size()) return false;
        int64_t sum = 0;
        for (size_t i = next; i < attacks.size(); ++i) sum += attacks[i];
        return sum >= needed;
    }
    if (next >= attacks.size()) return false;
    // Tries the next attack on each standing taunt in turn. The copy keeps one branch's damage out
    // of the others.
    for (size_t k = 0; k < taunts.size(); ++k) {
        std::vector<TauntBlocker> copy = taunts;
        // hit_taunt returning false means the taunt fell, so it is removed before the later
        // attacks.
        if (!hit_taunt(copy[k], attacks[next])) copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(k));
        if (reference_search(attacks, next + 1, copy, needed)) return true;
    }
    return false;
}

// A minion with one attack left that may hit the hero; health and max health are equal, so it is
// undamaged.
BoardMinion minion(int32_t atk, int32_t health) {
    BoardMinion m;
    m.atk = atk;
    m.health = health;
    m.max_health = health;
    m.attacks_remaining = 1;
    m.can_attack_hero = true;
    return m;
}

// A taunt's own attack is 1 here. Only its health and shield matter to the search.
BoardMinion taunt(int32_t health, bool shield = false) {
    BoardMinion m = minion(1, health);
    m.taunt = true;
    m.divine_shield = shield;
    return m;
}

// The defender's health, plus armor, is what the tests pass as the damage needed.
HeroSummary hero_with(int32_t health, int32_t armor = 0) {
    HeroSummary h;
    h.entity_id = 1;
    h.health = health;
    h.armor = armor;
    return h;
}

// Each row gives an attack order, the taunts, the damage needed and the expected result.
// lethal_diff is face damage minus the damage needed, ignoring taunts: 1+5-1 gives 5, 2+2+3-3
// gives 4, and 5+5-8 gives 2.
TEST(LethalCheck, TableOfBoards) {
    struct Case {
        const char* name;
        std::vector<BoardMinion> player;
        std::vector<BoardMinion> opponent;
        int32_t needed;
        bool lethal;
        bool blocked;
        int32_t diff;
    };
    // rush3 may not hit the hero, so in its row it can only pop the shield, and the 4 has to kill
    // the 2-health taunt with nothing left for the face.
    BoardMinion rush3 = minion(3, 3);
    rush3.can_attack_hero = false;
    const Case cases[] = {
        {"1 then 5 against a 3-health taunt", {minion(1, 1), minion(5, 5)}, {taunt(3)}, 1, false, true, 5},
        {"5 then 1 against a 3-health taunt", {minion(5, 5), minion(1, 1)}, {taunt(3)}, 1, true, false, 5},
        {"2,2,3 against two 2-health taunts",
         {minion(2, 1), minion(2, 1), minion(3, 1)},
         {taunt(2), taunt(2)},
         3,
         true,
         false,
         4},
        {"5,5 against a 5-health taunt", {minion(5, 1), minion(5, 1)}, {taunt(5)}, 8, false, true, 2},
        {"rush 3 against a shielded 2-health taunt",
         {rush3, minion(4, 1)},
         {taunt(2, true)},
         4,
         false,
         true,
         0},
        {"no taunt, enough", {minion(4, 1), minion(4, 1)}, {}, 8, true, false, 0},
        {"nothing needed", {minion(4, 1)}, {taunt(2)}, 0, false, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attacking hero is a default summary, so only the minions attack. needed is set as
        // the defending hero's health.
        BoardDamage d = compute_board_damage(HeroSummary{}, c.player, hero_with(c.needed), c.opponent);
        EXPECT_EQ(d.is_lethal, c.lethal);
        EXPECT_EQ(d.lethal_blocked_by_taunt, c.blocked);
        EXPECT_EQ(d.lethal_diff, c.diff);
        EXPECT_EQ(d.opponent_has_taunt, !c.opponent.empty());
    }
}

// Rush attacks are spent largest first, so the 4 alone kills the 4-health taunt and the 3 goes
// face for exactly 3. rush_only_damage is 1+4=5.
TEST(LethalCheck, RushValuesGoLargestFirstAtTheFirstTaunt) {
    BoardMinion r1 = minion(1, 1), r4 = minion(4, 1);
    r1.can_attack_hero = r4.can_attack_hero = false;
    // The 4 kills the taunt, the 1 is not used, the face attack decides alone.
    BoardDamage d = compute_board_damage(HeroSummary{}, {r1, r4, minion(3, 1)}, hero_with(3), {taunt(4)});
    EXPECT_TRUE(d.is_lethal);
    EXPECT_EQ(d.rush_only_damage, 5);
    EXPECT_EQ(d.available_face_damage, 3);
    EXPECT_EQ(d.opponent_taunt_hp, 4);
}

// Remaining attacks set face damage: windfury with one attack made leaves 1×3, mega windfury with
// one made leaves 3×2, and the exhausted minion adds nothing, so 3+6=9. minion_total_attack
// ignores attacks made and exhaustion: 3×2 + 2×4 + 4 = 18.
TEST(BoardDamage, AttackCountsAndHeroPotential) {
    BoardMinion windfury_once = minion(3, 3);
    windfury_once.windfury = true;
    windfury_once.attacks_this_turn = 1;
    BoardMinion mega_once = minion(2, 2);
    mega_once.mega_windfury = true;
    mega_once.attacks_this_turn = 1;
    BoardMinion exhausted = minion(4, 4);
    exhausted.exhausted = true;
    BoardMinion stealth_taunt = taunt(5);
    stealth_taunt.stealth = true;

    HeroSummary hero;
    hero.atk = 0;
    hero.weapon_atk = 3;
    hero.weapon_durability = 1;
    hero.weapon_name = "Windfury Axe";
    BoardDamage d =
        compute_board_damage(hero, {windfury_once, mega_once, exhausted}, hero_with(30), {stealth_taunt});
    EXPECT_EQ(d.available_face_damage, 3 + 3 * 2);
    EXPECT_EQ(d.minion_total_attack, 6 + 8 + 4);
    EXPECT_EQ(d.hero_attack, 6) << "a weapon named Windfury doubles the potential";
    EXPECT_EQ(d.total_board_attack, 18 + 6);
    EXPECT_FALSE(d.opponent_has_taunt) << "a stealthed taunt does not block";

    HeroSummary frozen = hero;
    frozen.frozen = true;
    // A frozen hero has 0 hero attack in both the board and the potential computation.
    EXPECT_EQ(compute_board_damage(frozen, {}, hero_with(30), {}).hero_attack, 0);
    EXPECT_EQ(compute_potential_damage(frozen, {}).hero_attack, 0);

    // With no opponent, all potential damage counts as face damage and the result is never lethal.
    BoardDamage potential = compute_potential_damage(hero, {exhausted, mega_once});
    EXPECT_EQ(potential.minion_total_attack, 4 + 8);
    EXPECT_EQ(potential.available_face_damage, potential.total_board_attack);
    EXPECT_FALSE(potential.is_lethal);
}

TEST(BoardDamage, HugeValuesSaturateInsteadOfWrapping) {
    BoardMinion big = minion(INT32_MAX, 1);
    big.mega_windfury = true;
    // Two mega-windfury minions give 8 attacks of INT32_MAX. Each reported total is capped at
    // INT32_MAX, but the lethal check still sees the full sum.
    BoardDamage d = compute_board_damage(HeroSummary{}, {big, big}, hero_with(INT32_MAX, INT32_MAX), {});
    EXPECT_EQ(d.available_face_damage, INT32_MAX);
    EXPECT_EQ(d.minion_total_attack, INT32_MAX);
    EXPECT_TRUE(d.is_lethal) << "8 attacks of 2^31-1 cover 2^32-2; 32-bit sums would have wrapped";
    EXPECT_EQ(d.lethal_diff, INT32_MAX);

    HeroSummary runaway;
    runaway.atk = 5;
    runaway.can_attack = true;
    runaway.attacks_remaining = INT32_MAX;  // a log claiming a negative count of attacks made
    // Whatever attacks_remaining says, the test expects a 5-attack hero to reach only 10 face
    // damage.
    EXPECT_EQ(compute_board_damage(runaway, {}, hero_with(30), {}).available_face_damage, 10);
}

TEST(LethalSearch, EqualsTheExhaustiveSearchOnRandomBoards) {
    // The fixed seed makes every run test the same boards with a given standard library.
    std::mt19937 random(20261212);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int lethal = 0;
    for (int board = 0; board < 10'000; ++board) {
        // Each board has 0–8 attacks of 1–8, then 1–4 taunts of 1–9 health (each shielded with
        // chance 1/3), and needs 1–25 damage.
        std::vector<int64_t> attacks(static_cast<size_t>(uniform(0, 8)));
        for (int64_t& a : attacks) a = uniform(1, 8);
        std::vector<TauntBlocker> taunts(static_cast<size_t>(uniform(1, 4)));
        for (TauntBlocker& t : taunts) t = {uniform(1, 9), uniform(0, 2) == 0};
        const int64_t needed = uniform(1, 25);
        const bool expected = reference_search(attacks, 0, taunts, needed);
        ASSERT_EQ(find_lethal_through_taunts(attacks, 0, taunts, needed), expected) << "board " << board;
        lethal += expected ? 1 : 0;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(lethal, 1000);
    EXPECT_LT(lethal, 9000);
}

TEST(LethalSearch, WorstRealBoardIsAnsweredQuickly) {
    // Seven shielded taunts against seven mega-windfury minions and a
    // windfury hero: the plain search would try 7^30 branches.
    std::vector<int64_t> attacks;
    // Seven minions attack four times each, at 2 through 8, which is 4×35=140. The hero's two
    // attacks of 5 bring the total to 150.
    for (int m = 0; m < 7; ++m) attacks.insert(attacks.end(), 4, 2 + m);
    attacks.insert(attacks.end(), 2, 5);
    std::vector<TauntBlocker> taunts;
    for (int t = 0; t < 7; ++t) taunts.push_back({3 + t, true});
    EXPECT_TRUE(find_lethal_through_taunts(attacks, 0, taunts, 30));
    // 150 attack against 42 taunt health and seven shields: 100 more is out of reach.
    EXPECT_FALSE(find_lethal_through_taunts(attacks, 0, taunts, 100));
}

}  // namespace
}  // namespace tarnwick::tracker
