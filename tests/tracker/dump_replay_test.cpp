// Logs in which the game writes its entities again, whole: a rewind to an
// earlier point of the turn, and a reconnect that joins a running game.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tracker/replay_support.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

using testing::Replay;

// The text up to the start of the line holding the marker.
std::string before_line_with(const std::string& text, const std::string& marker) {
    std::size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    at = text.rfind('\n', at);
    return at == std::string::npos ? std::string() : text.substr(0, at + 1);
}

template <typename Cards>
std::vector<int32_t> entity_ids(const Cards& cards) {
    std::vector<int32_t> ids;
    for (const auto& card : cards) ids.push_back(card.entity_id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The whole snapshot after a rewind that undid an attack, a drawn card and
// a card given to each side: the turn's beginning again, everywhere.
TEST(DumpReplay, AfterARewindTheSnapshotShowsThePointRestored) {
    testing::install_test_cards({});
    const std::string text = testing::tracker_fixture("rewind_undoes_draw_and_attack.power.log");
    Replay replay;
    testing::replay_text(replay, before_line_with(text, "BlockType=GAME_RESET"));
    const TrackerSnapshot before = build_snapshot(replay.state);
    ASSERT_EQ(before.player_board.size(), 1u);
    EXPECT_EQ(before.player_board[0].health, 4);
    EXPECT_TRUE(before.player_board[0].exhausted);
    EXPECT_EQ(before.player_board_damage.available_face_damage, 0);
    // The rewinding card itself is in play by now.
    EXPECT_EQ(entity_ids(before.player_hand), (std::vector<int32_t>{10, 12, 30}));
    EXPECT_EQ(entity_ids(before.opponent_hand), (std::vector<int32_t>{21, 31}));
    EXPECT_EQ(before.player_summon_context.opponent_dead, std::vector<std::string>{"CS2_172"});
    EXPECT_EQ(before.opponent_summon_context.dead_this_turn, std::vector<std::string>{"CS2_172"});

    testing::replay_text(replay, text.substr(before_line_with(text, "BlockType=GAME_RESET").size()));
    const GameState& state = replay.state;
    const TrackerSnapshot after = build_snapshot(state);
    EXPECT_EQ(entity_ids(after.player_hand), (std::vector<int32_t>{10, 11, 15}));
    EXPECT_EQ(entity_ids(after.opponent_hand), (std::vector<int32_t>{21}));
    // The minion's damage and its attack are undone; the dead one is back.
    ASSERT_EQ(after.player_board.size(), 1u);
    EXPECT_EQ(after.player_board[0].health, 7);
    EXPECT_FALSE(after.player_board[0].exhausted);
    EXPECT_EQ(after.player_board[0].attacks_remaining, 1);
    EXPECT_EQ(after.player_board_damage.available_face_damage, 2);
    ASSERT_EQ(after.opponent_board.size(), 1u);
    EXPECT_EQ(after.opponent_board[0].entity_id, 23);
    EXPECT_EQ(after.opponent_board[0].health, 2);
    // The drawn card is back in the deck, still known to the tracker, which
    // saw it; the cards given after the point restored are in no count.
    EXPECT_EQ(after.player_deck.remaining_count, 2);
    EXPECT_EQ(state.entities.at(12).zone, "DECK");
    EXPECT_EQ(state.entities.at(12).card_id, "EX1_015");
    EXPECT_FALSE(state.entities.contains(30));
    EXPECT_FALSE(state.entities.contains(31));
    // Played and created cards: the minion on the board, and no longer the
    // spell the rewind took back into the hand.
    ASSERT_EQ(after.player_other.size(), 1u);
    EXPECT_EQ(after.player_other[0].card_id, "CS2_119");
    EXPECT_EQ(after.opponent_deck_count, 1);
    ASSERT_EQ(after.opponent_played_cards.size(), 1u);
    EXPECT_EQ(after.opponent_played_cards[0].card_id, "CS2_172");
    EXPECT_EQ(after.opponent_played_cards[0].count, 1);
    ASSERT_TRUE(after.player_summon_context.hand.has_value());
    EXPECT_EQ(*after.player_summon_context.hand,
              (std::vector<std::string>{"CS2_023", "CS2_182", "TIME_REWIND"}));
    EXPECT_EQ(after.player_summon_context.hand_size, 3u);
    // The minion the attack killed is back in play, and in no dead list.
    const std::vector<std::string> none;
    EXPECT_EQ(after.player_summon_context.opponent_dead, none);
    EXPECT_EQ(after.opponent_summon_context.dead, none);
    EXPECT_EQ(after.opponent_summon_context.dead_this_turn, none);
    EXPECT_EQ(after.player_summon_context.opponent_board, std::vector<std::string>{"CS2_172"});
}

// What a rewind undid is gone from what the tracker derives, too: cards
// drawn after the point restored and drawn again later carry the turn of the
// later draw, and a created minion played and returned to the hand before
// that point stays played.
TEST(DumpReplay, AfterARewindTheDerivedValuesAreThePointRestoreds) {
    testing::install_test_cards({});
    const std::string text = testing::tracker_fixture("rewind_then_redraw.power.log");
    const std::string until_rewind = before_line_with(text, "BlockType=GAME_RESET");
    const std::string until_next_turn = before_line_with(text, "tag=TURN value=10");
    Replay replay;
    testing::replay_text(replay, until_rewind);
    EXPECT_EQ(build_snapshot(replay.state).player_summon_context.played_created,
              (std::vector<std::string>{"CS2_231", "EX1_050"}));
    EXPECT_EQ(replay.state.entities.at(22).turn_drawn, 9);

    testing::replay_text(replay, until_next_turn.substr(until_rewind.size()));
    const TrackerSnapshot rewound = build_snapshot(replay.state);
    EXPECT_EQ(rewound.player_summon_context.played_created, std::vector<std::string>{"CS2_231"});
    EXPECT_EQ(entity_ids(rewound.player_hand), (std::vector<int32_t>{15, 30, 32}));
    for (int32_t undrawn : {12, 13, 22, 24}) {
        EXPECT_EQ(replay.state.entities.at(undrawn).turn_drawn, 0) << undrawn;
        EXPECT_TRUE(replay.state.entities.at(undrawn).was_in_deck) << undrawn;
    }

    testing::replay_text(replay, text.substr(until_next_turn.size()));
    const TrackerSnapshot later = build_snapshot(replay.state);
    ASSERT_EQ(later.opponent_hand.size(), 2u);
    for (const OpponentHandCard& card : later.opponent_hand)
        EXPECT_EQ(card.turn_drawn, card.entity_id == 22 ? 10u : 9u) << card.entity_id;
    auto redrawn = std::find_if(later.player_hand.begin(), later.player_hand.end(),
                                [](const auto& card) { return card.entity_id == 12; });
    ASSERT_NE(redrawn, later.player_hand.end());
    EXPECT_EQ(redrawn->turns_in_hand, 0);
    EXPECT_FALSE(redrawn->is_created);
    EXPECT_EQ(later.player_summon_context.played_created, std::vector<std::string>{"CS2_231"});
}

// Whose turn it is comes from the players' entities in the dump that opens
// a game, also when the local player is only known later in that dump.
TEST(DumpReplay, TheDumpSaysWhoseTurnItIs) {
    testing::install_test_cards({});
    struct Case {
        const char* what;
        std::string text;
        const char* opponents_turn_until;  // a line the opponent's turn goes on up to
        const char* local_turn_until;      // a line the local player's turn has begun by; null: the end
        int32_t turn;                      // the game's turn in the opponent's turn
    };
    const Case cases[] = {
        {"a reconnect in the opponent's turn",
         testing::tracker_fixture("reconnect_in_opponents_turn.power.log"), "tag=CURRENT_PLAYER value=0",
         nullptr, 7},
        {"a new game the opponent begins",
         testing::read_text(testing::fixture_log("enUS-134558-vs-ai-wild-win.power.log")),
         "GameState.DebugPrintPower() -     TAG_CHANGE Entity=The Innkeeper tag=CURRENT_PLAYER value=0",
         "GameState.DebugPrintPower() -     TAG_CHANGE Entity=Mark#23963 tag=TURN value=1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Replay replay;
        const std::string opponents_turn = before_line_with(c.text, c.opponents_turn_until);
        testing::replay_text(replay, opponents_turn);
        EXPECT_EQ(replay.state.local_player, 1);
        EXPECT_EQ(replay.state.turn, c.turn);
        EXPECT_FALSE(build_snapshot(replay.state).is_player_turn);

        std::string rest = c.text.substr(opponents_turn.size());
        if (c.local_turn_until) rest = before_line_with(rest, c.local_turn_until);
        testing::replay_text(replay, rest);
        EXPECT_EQ(replay.state.turn, c.turn + 1);
        EXPECT_TRUE(build_snapshot(replay.state).is_player_turn);
    }
}

}  // namespace
}  // namespace tarnwick::tracker
