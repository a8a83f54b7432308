// Deck counts around the mulligan of a real game against the computer. That
// game creates the opening hand straight in the hand (no draw from the deck)
// and the player sends all four cards back: King Mukla (id 30), both Savannah
// Highmanes (8 and 25) and one of two Scavenging Hyenas (4), drawing four
// cards of the deck in their place (Emerald Skytalon is id 9).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tracker/replay_support.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/state/seen_cards.hpp"

namespace tarnwick::tracker {
namespace {

using testing::fixture_log;
using testing::read_text;
using testing::Replay;

constexpr const char* kVsAi = "enUS-134558-vs-ai-wild-win.power.log";
constexpr const char* kHyena = "CORE_EX1_531";
constexpr const char* kMukla = "CORE_EX1_014";
constexpr const char* kHighmane = "CORE_EX1_534";
constexpr const char* kSkytalon = "CS3_037";

// The log up to the line that ends the local player's mulligan.
std::string log_to_mulligan_end() {
    const std::string text = read_text(fixture_log(kVsAi));
    const size_t done = text.find(
        "GameState.DebugPrintPower() -     TAG_CHANGE Entity=Mark#23963 tag=MULLIGAN_STATE value=DONE");
    return text.substr(0, text.find('\n', done) + 1);
}

// The same log with the two lines that move the Hyena back to the deck taken
// out, as if the player had kept it.
std::string log_with_hyena_kept() {
    std::string text = log_to_mulligan_end();
    for (const char* line : {"D 12:52:43.4183161 GameState.DebugPrintPower() -     HIDE_ENTITY - "
                             "Entity=[entityName=Scavenging Hyena id=4 "
                             "zone=HAND zonePos=4 cardId=CORE_EX1_531 player=1] tag=ZONE value=DECK\n",
                             "D 12:52:43.4183161 GameState.DebugPrintPower() -     TAG_CHANGE "
                             "Entity=[entityName=Scavenging Hyena id=4 "
                             "zone=HAND zonePos=4 cardId=CORE_EX1_531 player=1] tag=ZONE value=DECK \n"}) {
        const size_t at = text.find(line);
        if (at == std::string::npos) throw std::runtime_error(std::string("line not in the log: ") + line);
        text.erase(at, std::char_traits<char>::length(line));
    }
    return text;
}

std::map<std::string, int32_t> deck_counts_after(const std::string& log) {
    Replay replay;
    replay_text(replay, log);
    replay.state.known_deck_cards = {{kHyena, 2}, {kMukla, 1}, {kHighmane, 2}, {kSkytalon, 2}};
    std::map<std::string, int32_t> counts;
    for (const TrackedCard& card : build_snapshot(replay.state).player_deck.cards)
        counts[card.card_id] = card.count;
    return counts;
}

TEST(MulliganDeckCounts, OpeningHandCardsAreStartingDeckCards) {
    const std::string sent_back = log_to_mulligan_end();
    const std::string hyena_kept = log_with_hyena_kept();
    struct Case {
        const char* what;
        const std::string& log;
        const char* card;
        int32_t left;
    };
    const Case cases[] = {
        {"one of two sent back, the other never drawn", sent_back, kHyena, 2},
        {"the only copy sent back", sent_back, kMukla, 1},
        {"both copies sent back", sent_back, kHighmane, 2},
        {"one of two drawn in the mulligan", sent_back, kSkytalon, 1},
        {"one of two kept in the hand", hyena_kept, kHyena, 1},
        {"the only copy sent back, beside a kept card", hyena_kept, kMukla, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deck_counts_after(c.log)[c.card], c.left) << c.card << ": " << c.what;
    }
}

TEST(MulliganDeckCounts, KeptCardIsSeenAndTheCoinNeverIs) {
    Replay replay;
    replay_text(replay, log_with_hyena_kept());
    std::vector<std::string> seen = seen_deck_cards(replay.state);
    std::sort(seen.begin(), seen.end());
    // The kept Hyena and the four cards drawn in the mulligan; the coin, dealt
    // into the hand as well, never came from the deck.
    EXPECT_EQ(seen, (std::vector<std::string>{"CORE_BRM_013", "CORE_EX1_531", "CORE_EX1_554", "CORE_EX1_611",
                                              kSkytalon}));
    EXPECT_FALSE(replay.state.starting_deck_entities.contains(68)) << "the coin";
}

// The whole game: the finished match's deck list holds the cards sent back
// (the Hyena left in the deck, its twin drawn later), and those played later
// are not taken for created minions.
TEST(MulliganDeckCounts, WholeGameKeepsTheOpeningHandInTheDeck) {
    Replay replay;
    replay_text(replay, read_text(fixture_log(kVsAi)));
    ASSERT_TRUE(replay.state.pending_match.has_value());
    std::map<std::string, int32_t> listed;
    for (const MatchDeckCard& card : replay.state.pending_match->deck_cards)
        listed[card.card_id] = card.count;
    EXPECT_EQ(listed[kHyena], 2);
    EXPECT_EQ(listed[kMukla], 1);
    EXPECT_EQ(listed[kHighmane], 2);
    for (const ControlledCard& played : replay.state.played_created_minions) {
        const std::string& card = played.card_id;
        EXPECT_FALSE(played.controller == 1 && (card == kHighmane || card == kMukla || card == kHyena))
            << card << " started in the deck";
    }
}

}  // namespace
}  // namespace tarnwick::tracker
