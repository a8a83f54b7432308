// Board damage and the lethal check: what the local player's hero and
// minions can still deal this turn and whether that kills the opponent
// through the opponent's taunts, and what the opponent's board could deal.
// Pure functions of the heroes and boards; nothing is kept between snapshots.
#pragma once

#include <cstdint>
#include <vector>

#include "tracker/snapshot/records.hpp"

namespace tarnwick::tracker {

// One opposing minion that blocks attacks on the hero.
struct TauntBlocker {
    int64_t health = 0;
    bool divine_shield = false;

    bool operator==(const TauntBlocker&) const = default;
};

BoardDamage compute_board_damage(const HeroSummary& player_hero, const std::vector<BoardMinion>& player_board,
                                 const HeroSummary& opponent_hero,
                                 const std::vector<BoardMinion>& opponent_board);

BoardDamage compute_potential_damage(const HeroSummary& opponent_hero,
                                     const std::vector<BoardMinion>& opponent_board);

// Whether some choice of targets, spending the attacks from `next` on in
// their order and each on a standing taunt while one stands, kills every
// taunt and still leaves attacks for `needed_damage` on the hero. The answer
// is the exhaustive search's; it is found by a search over (next attack,
// multiset of taunts left) states, remembered once visited, with branches
// cut where the attacks left cannot cover the taunts and the damage needed.
bool find_lethal_through_taunts(const std::vector<int64_t>& attacks, size_t next,
                                std::vector<TauntBlocker> taunts, int64_t needed_damage);

// One attack on a taunt: a divine shield takes the hit and falls, else the
// taunt loses that much health. True when the taunt is still standing.
bool hit_taunt(TauntBlocker& taunt, int64_t attack);

}  // namespace tarnwick::tracker
