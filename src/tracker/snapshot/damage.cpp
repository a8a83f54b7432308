/*
 * Works out how much face damage the local player's hero and minions can still deal this turn,
 * whether that kills the opponent through the opponent's taunts, and what the opponent's board
 * could deal. compute_board_damage turns each remaining attack of an able minion or of the hero
 * into one list entry, split by whether the attacker may hit the hero. Attacks that cannot hit the
 * hero are spent first, largest first, on the standing taunts in board order. The rest go to
 * LethalSearch, which tries target choices over the taunts still standing. Totals are summed in 64
 * bits and clamped into BoardDamage.
 */
#include "tracker/snapshot/damage.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tracker/snapshot/entity_reads.hpp"

namespace tarnwick::tracker {
namespace {

// Attacks per turn for windfury and mega windfury; the windfury count also caps the hero's attacks
// below.
constexpr int64_t kWindfuryAttacks = 2;
constexpr int64_t kMegaWindfuryAttacks = 4;
// A weapon whose name contains either text doubles the hero's potential attack.
constexpr std::string_view kWindfuryName = "Windfury";
constexpr std::string_view kWindfuryNameZh = "风怒";

// No board the game can produce (seven taunts against seven minions with
// four attacks each and a hero with two) comes near this many search states;
// only a damaged log with far more minions in play could, and its search
// ends here with "not lethal" instead of holding the game state's lock.
constexpr size_t kLethalSearchStateBudget = 200'000;

// Attacks a minion gets per turn; mega windfury wins when both flags are set, so a minion with
// both gets 4.
int64_t multiplier(const BoardMinion& m) {
    return m.mega_windfury ? kMegaWindfuryAttacks : m.windfury ? kWindfuryAttacks : 1;
}

// Whether the minion could attack at all; exhaustion and attacks already made are not checked
// here, so totals built on this count resting minions too.
bool is_able(const BoardMinion& m) {
    return m.atk >= 1 && m.health >= 1 && !m.dormant && !m.cant_attack && !m.frozen;
}

// The larger of the hero's attack and the attack of a weapon that still has durability, doubled
// for a windfury weapon found by name. Example: hero attack 3 and a weapon with attack 3,
// durability 2 and Windfury in its name give 6.
int64_t weapon_potential(const HeroSummary& hero) {
    const int64_t weapon = hero.weapon_durability >= 1 ? hero.weapon_atk : 0;
    int64_t potential = std::max<int64_t>(hero.atk, weapon);
    if (hero.weapon_name.find(kWindfuryName) != std::string::npos ||
        hero.weapon_name.find(kWindfuryNameZh) != std::string::npos)
        potential *= 2;
    return potential;
}

// Holds only a reference to the attack list, so that list must outlive the search; memo_ keeps
// each visited state's answer for this one search.
class LethalSearch {
public:
    // suffix_sum_[i] and suffix_min_[i] are the sum and the smallest value of attacks[i..n), with
    // 0 at n. Example: attacks {3, 1, 2} give sums {6, 3, 2, 0} and minima {1, 1, 2, 0}.
    LethalSearch(const std::vector<int64_t>& attacks, int64_t needed) : attacks_(attacks), needed_(needed) {
        const size_t n = attacks.size();
        suffix_sum_.assign(n + 1, 0);
        suffix_min_.assign(n + 1, 0);
        positive_ = true;
        // Counts i down from n-1 to 0 without wrapping the unsigned index.
        for (size_t i = n; i-- > 0;) {
            suffix_sum_[i] = suffix_sum_[i + 1] + attacks[i];
            suffix_min_[i] = i + 1 == n ? attacks[i] : std::min(attacks[i], suffix_min_[i + 1]);
            // positive_ turns on the sum prune in solve(), whose bound is used only when every
            // attack is at least 1.
            if (attacks[i] < 1) positive_ = false;
        }
    }

    bool run(size_t next, std::vector<TauntBlocker> taunts) {
        // Sorting once gives the canonical order that the state key and the duplicate skip in
        // solve() rely on.
        std::sort(taunts.begin(), taunts.end(), by_health);
        return solve(next, taunts);
    }

private:
    // Health ascending, with an unshielded taunt before a shielded one of equal health, so equal
    // taunts end up next to each other.
    static bool by_health(const TauntBlocker& a, const TauntBlocker& b) {
        return a.health != b.health ? a.health < b.health : a.divine_shield < b.divine_shield;
    }

    bool solve(size_t next, const std::vector<TauntBlocker>& taunts) {
        const size_t n = attacks_.size();
        // With no taunt left, lethal needs at least one attack remaining and the remaining attacks
        // together reaching the damage needed.
        if (taunts.empty()) return next < n && suffix_sum_[next] >= needed_;
        if (next >= n) return false;

        // Each taunt takes at least one attack, each shield one more, and one
        // attack must be left for the hero.
        size_t shields = 0;
        int64_t health = 0;
        for (const TauntBlocker& t : taunts) {
            shields += t.divine_shield ? 1 : 0;
            health += t.health;
        }
        // Example: two taunts, one of them shielded, need at least 2 + 1 + 1 = 4 attacks left.
        if (n - next < taunts.size() + shields + 1) return false;
        // With positive attacks: the taunts' health, a whole attack per
        // shield and the damage needed must all come out of what is left.
        if (positive_ && suffix_sum_[next] < health + static_cast<int64_t>(shields) * suffix_min_[next] +
                                                 std::max<int64_t>(needed_, 0))
            return false;

        // The key holds the attack index and the sorted taunts, so target orders that reach the
        // same taunts share one entry; pruned states are never stored.
        std::string key = state_key(next, taunts);
        if (auto known = memo_.find(key); known != memo_.end()) return known->second;
        // Once the budget's worth of states is stored, every new state answers false without being
        // stored, so the search reports not lethal.
        if (memo_.size() >= kLethalSearchStateBudget) return false;

        bool found = false;
        std::vector<TauntBlocker> after;
        // Tries the next attack on each distinct taunt and stops at the first choice that leads to
        // lethal.
        for (size_t k = 0; k < taunts.size() && !found; ++k) {
            // Equal taunts lead to equal states.
            if (k > 0 && taunts[k] == taunts[k - 1]) continue;
            after = taunts;
            // A killed taunt is erased, which keeps the rest sorted; a survivor lost health or its
            // shield and may be out of place, so the list is sorted again.
            if (!hit_taunt(after[k], attacks_[next])) {
                after.erase(after.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                std::sort(after.begin(), after.end(), by_health);
            }
            // Each level spends one attack, so the recursion is at most as deep as the number of
            // attacks.
            found = solve(next + 1, after);
        }
        memo_.emplace(std::move(key), found);
        return found;
    }

    // Raw bytes of the attack index as 32 bits, then each taunt's health and shield flag; since
    // taunts arrive sorted, the same multiset of taunts always gives the same key.
    static std::string state_key(size_t next, const std::vector<TauntBlocker>& taunts) {
        std::string key;
        key.reserve(sizeof(uint32_t) + taunts.size() * (sizeof(int64_t) + 1));
        const auto index = static_cast<uint32_t>(next);
        key.append(reinterpret_cast<const char*>(&index), sizeof index);
        for (const TauntBlocker& t : taunts) {
            key.append(reinterpret_cast<const char*>(&t.health), sizeof t.health);
            key += t.divine_shield ? '\1' : '\0';
        }
        return key;
    }

    const std::vector<int64_t>& attacks_;
    int64_t needed_;
    std::vector<int64_t> suffix_sum_;
    std::vector<int64_t> suffix_min_;
    bool positive_ = true;
    std::unordered_map<std::string, bool> memo_;
};

}  // namespace

// Any attack, even 0, removes a shield and leaves health alone. Example: health 3 hit for 5 drops
// to -2 and the call returns false.
bool hit_taunt(TauntBlocker& taunt, int64_t attack) {
    if (taunt.divine_shield) {
        taunt.divine_shield = false;
    } else {
        taunt.health -= attack;
    }
    return taunt.health > 0;
}

bool find_lethal_through_taunts(const std::vector<int64_t>& attacks, size_t next,
                                std::vector<TauntBlocker> taunts, int64_t needed_damage) {
    LethalSearch search(attacks, needed_damage);
    // A next past the end is clamped to the size, so solve() sees no attacks left.
    return search.run(std::min(next, attacks.size()), std::move(taunts));
}

BoardDamage compute_board_damage(const HeroSummary& player_hero, const std::vector<BoardMinion>& player_board,
                                 const HeroSummary& opponent_hero,
                                 const std::vector<BoardMinion>& opponent_board) {
    // face_attacks gets one entry per remaining attack that may hit the hero, rush_attacks one per
    // attack that may only hit minions; available and rush_only hold their sums.
    std::vector<int64_t> face_attacks;
    std::vector<int64_t> rush_attacks;
    int64_t available = 0;
    // minion_total counts every able minion's full attacks, made or not.
    int64_t minion_total = 0;
    int64_t rush_only = 0;

    for (const BoardMinion& m : player_board) {
        if (!is_able(m)) continue;
        const int64_t mult = multiplier(m);
        minion_total += m.atk * mult;
        // A minion that gave itself rush after it was played stays
        // exhausted, yet the game lets it attack minions in that turn; one
        // in its first turn without rush attacks nothing, exhausted or not.
        if ((m.exhausted && !m.rush_turn) || m.resting_turn) continue;
        // Attacks left this turn, with a negative count of attacks made read as 0. Example: a
        // windfury minion with attack 3 that attacked once adds one entry of 3.
        const int64_t remaining = mult - std::max<int64_t>(m.attacks_this_turn, 0);
        if (remaining < 1) continue;
        auto& list = m.can_attack_hero ? face_attacks : rush_attacks;
        list.insert(list.end(), static_cast<size_t>(remaining), m.atk);
        (m.can_attack_hero ? available : rush_only) += remaining * m.atk;
    }

    int64_t hero_now = 0;
    const HeroSummary& hero = player_hero;
    // The hero adds attacks only when it can attack now; its entries join the face list.
    if (hero.attacks_remaining >= 1 && hero.can_attack && !hero.exhausted && !hero.frozen && hero.atk >= 1) {
        // A hero attacks at most twice a turn; a log claiming more (a negative
        // count of attacks made) does not grow the list without end.
        const int64_t copies = std::min<int64_t>(hero.attacks_remaining, kWindfuryAttacks);
        face_attacks.insert(face_attacks.end(), static_cast<size_t>(copies), hero.atk);
        hero_now = copies * hero.atk;
        available += hero_now;
    }
    // A frozen hero that cannot attack now counts 0; otherwise the weapon potential, which can
    // exceed what the hero can still do this turn.
    const int64_t hero_potential = hero_now == 0 && hero.frozen ? 0 : weapon_potential(hero);
    const int64_t hero_attack = std::max(hero_now, hero_potential);

    std::vector<TauntBlocker> taunts;
    int64_t taunt_hp = 0;
    for (const BoardMinion& m : opponent_board) {
        // Only live taunts the player can target block attacks.
        if (!m.taunt || m.stealth || m.dormant || m.health < 1) continue;
        taunts.push_back({m.health, m.divine_shield});
        taunt_hp += m.health;
    }

    // Health and armor are each floored at 0. Example: health 10 and armor 5 need 15.
    const int64_t needed = std::max<int64_t>(
        std::max<int64_t>(opponent_hero.health, 0) + std::max<int64_t>(opponent_hero.armor, 0), 0);

    bool lethal = false;
    bool blocked = false;
    // An opponent already at 0 is not reported as lethal.
    if (needed < 1) {
        lethal = false;
    } else if (taunts.empty()) {
        lethal = available >= needed;
    } else {
        // Rush-only attacks are spent greedily, largest first, each on the first standing taunt in
        // board order; other splits of these attacks are not searched.
        std::vector<TauntBlocker> standing = taunts;
        std::sort(rush_attacks.begin(), rush_attacks.end(), std::greater<>());
        for (int64_t attack : rush_attacks) {
            if (standing.empty()) break;
            if (!hit_taunt(standing.front(), attack)) standing.erase(standing.begin());
        }
        if (standing.empty()) {
            // face_attacks sums to available here, since both add the same entries.
            lethal = std::accumulate(face_attacks.begin(), face_attacks.end(), int64_t{0}) >= needed;
        } else {
            lethal = find_lethal_through_taunts(face_attacks, 0, std::move(standing), needed);
        }
        // Blocked means the face damage would be enough without the taunts, yet the taunts stop
        // it.
        blocked = !lethal && available >= needed;
    }

    BoardDamage damage;
    damage.available_face_damage = clamp_i32(available);
    damage.minion_total_attack = clamp_i32(minion_total);
    damage.hero_attack = clamp_i32(hero_attack);
    // Both terms are potentials, so this can exceed available_face_damage.
    damage.total_board_attack = clamp_i32(minion_total + hero_attack);
    damage.rush_only_damage = clamp_i32(rush_only);
    damage.is_lethal = lethal;
    // Negative when short of lethal; 12 available against 15 needed gives -3.
    damage.lethal_diff = clamp_i32(available - needed);
    damage.opponent_has_taunt = !taunts.empty();
    damage.opponent_taunt_hp = clamp_i32(taunt_hp);
    damage.lethal_blocked_by_taunt = blocked;
    return damage;
}

// The opponent's possible damage: every able minion's full attacks plus the weapon potential, with
// no regard to exhaustion, attacks made or the player's taunts. The lethal and taunt fields keep
// BoardDamage's defaults.
BoardDamage compute_potential_damage(const HeroSummary& opponent_hero,
                                     const std::vector<BoardMinion>& opponent_board) {
    int64_t minion_total = 0;
    for (const BoardMinion& m : opponent_board) {
        if (is_able(m)) minion_total += m.atk * multiplier(m);
    }
    const int64_t hero_attack = opponent_hero.frozen ? 0 : weapon_potential(opponent_hero);
    BoardDamage damage;
    damage.minion_total_attack = clamp_i32(minion_total);
    damage.hero_attack = clamp_i32(hero_attack);
    damage.available_face_damage = clamp_i32(minion_total + hero_attack);
    damage.total_board_attack = damage.available_face_damage;
    return damage;
}

}  // namespace tarnwick::tracker
