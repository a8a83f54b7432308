// Logs replayed against the game's own option lines: at every point where
// the game offered the local player its moves, the hand the state holds is
// the cards offered, the minions the snapshot shows ready to attack are the
// ones offered an attack, those it lets reach the hero are the ones offered
// the enemy hero, and its face and rush damage are what those attacks deal.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tracker/options_truth.hpp"
#include "tracker/replay_support.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

using testing::fixture_log;
using testing::read_text;

std::string ids(const std::set<int32_t>& set) {
    std::string text;
    for (int32_t id : set) text += std::to_string(id) + " ";
    return text;
}

std::vector<testing::OptionsCheck> expect_state_follows_options(const std::string& text,
                                                                std::size_t at_least) {
    auto checks = testing::replay_against_options(text);
    EXPECT_GE(checks.size(), at_least);
    for (const testing::OptionsCheck& check : checks) {
        SCOPED_TRACE("options block at line " + std::to_string(check.line));
        EXPECT_EQ(ids(check.hand), ids(check.offered_hand));
        EXPECT_EQ(ids(check.attackers), ids(check.offered_attackers));
        EXPECT_EQ(ids(check.face), ids(check.offered_face)) << "may attack the hero";
        EXPECT_EQ(ids(check.rush), ids(check.offered_rush)) << "may attack minions only";
        EXPECT_EQ(ids(check.refused_shown_face), "") << "refused the hero, yet shown able to hit it";
        if (check.offered_face_damage) {
            EXPECT_EQ(check.face_damage, *check.offered_face_damage);
        }
        if (check.offered_rush_damage) {
            EXPECT_EQ(check.rush_damage, *check.offered_rush_damage);
        }
    }
    return checks;
}

TEST(OptionsReplay, RealLogsHoldTheOfferedHandAndAttackers) {
    testing::install_test_cards({});
    for (const char* name :
         {"hstd-174258-casual-wild-win.power.log", "hstd-174258-ranked-standard-loss.power.log",
          "hstd-185749-ranked-wild-loss.power.log", "enUS-134558-vs-ai-wild-win.power.log"}) {
        SCOPED_TRACE(name);
        expect_state_follows_options(read_text(fixture_log(name)), 10);
    }
}

struct BlockDamage {
    int32_t face;
    int32_t rush;
};

struct DamageCase {
    const char* log;
    std::vector<BlockDamage> blocks;
};

// Replays each small log and checks, beside what every options block holds,
// the face and rush damage the game's offers add up to in each block.
void expect_offered_damage(const std::vector<DamageCase>& cases) {
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.log);
        const auto checks = expect_state_follows_options(testing::tracker_fixture(c.log), c.blocks.size());
        ASSERT_EQ(checks.size(), c.blocks.size());
        for (std::size_t i = 0; i < checks.size(); ++i) {
            SCOPED_TRACE("options block " + std::to_string(i + 1));
            EXPECT_EQ(checks[i].offered_face_damage, c.blocks[i].face);
            EXPECT_EQ(checks[i].offered_rush_damage, c.blocks[i].rush);
        }
    }
}

// One small log for each way a rush minion meets its first turn, with the
// face and rush damage of every options block in it: the game offers a rush
// minion without charge minions only in the turn it entered play, however it
// entered and even while exhausted, and the enemy hero from its next turn on.
TEST(OptionsReplay, RushMinionsReachWhatTheGameOffers) {
    testing::install_test_cards({});
    expect_offered_damage({
        {"rush_played_from_hand.power.log", {{0, 0}, {0, 2}}},
        // An undead minion that could attack is spent to summon the token.
        {"rush_summoned.power.log", {{2, 0}, {0, 4}}},
        // A totem summoned this turn, then transformed into a rush minion.
        {"rush_transformed.power.log", {{0, 0}, {0, 0}, {0, 5}}},
        // A beast that gives beasts charge, then a rush beast played.
        {"rush_with_charge.power.log", {{2, 0}, {4, 0}}},
        // Played, given windfury, then one of its two attacks made.
        {"rush_with_windfury.power.log", {{0, 0}, {0, 5}, {0, 10}, {0, 5}}},
        // Played exhausted, its battlecry gives it rush and windfury, one attack made.
        {"rush_gained_while_exhausted.power.log", {{0, 0}, {0, 12}, {0, 6}}},
        // Played, then two turns later.
        {"rush_played_last_turn.power.log", {{0, 0}, {0, 2}, {2, 0}}},
    });
}

// Any minion without charge, in the turn it entered play or came under the
// player's control, reaches minions only with rush and nothing without it,
// whether or not the game wrote it exhausted.
TEST(OptionsReplay, MinionsInTheirFirstTurnReachWhatTheGameOffers) {
    testing::install_test_cards({});
    expect_offered_damage({
        // Played (exhausted), then transformed by a spell: the new minion
        // is written with EXHAUSTED 0 and nothing may attack.
        {"minion_transformed_when_played.power.log", {{0, 0}, {0, 0}, {0, 0}}},
        // A rush minion played, then silenced: RUSH 0 and SILENCED 1 only.
        {"rush_silenced_when_played.power.log", {{0, 0}, {0, 5}, {0, 0}}},
        // An enemy minion taken over: nothing this turn, the hero from the next.
        {"minion_stolen_this_turn.power.log", {{0, 0}, {0, 0}, {7, 0}}},
        // An enemy rush minion taken over: minions only.
        {"rush_stolen_this_turn.power.log", {{0, 0}, {0, 5}}},
        // A minion four turns in play transformed by a battlecry, which sets
        // its NUM_TURNS_IN_PLAY back to 0.
        {"minion_transformed_turns_after_played.power.log", {{1, 0}, {0, 0}}},
    });
}

// A rewind to the turn's beginning undoes a drawn card, a card each side was
// given and an attack; the options offered before and after it say what the
// hand and the board hold.
TEST(OptionsReplay, ARewindLeavesTheHandAndAttackersItRestores) {
    testing::install_test_cards({});
    const auto checks =
        expect_state_follows_options(testing::tracker_fixture("rewind_undoes_draw_and_attack.power.log"), 3);
    // What the game offered: before the attack, before the rewind, after it.
    ASSERT_EQ(checks.size(), 3u);
    const std::set<int32_t> turn_start_hand{10, 11, 15};
    EXPECT_EQ(checks[0].offered_hand, turn_start_hand);
    EXPECT_EQ(checks[0].offered_attackers, std::set<int32_t>{14});
    EXPECT_EQ(checks[1].offered_hand, (std::set<int32_t>{10, 12, 15, 30}));
    EXPECT_TRUE(checks[1].offered_attackers.empty());
    EXPECT_EQ(checks[2].offered_hand, turn_start_hand);
    EXPECT_EQ(checks[2].offered_attackers, std::set<int32_t>{14});
}

}  // namespace
}  // namespace tarnwick::tracker
