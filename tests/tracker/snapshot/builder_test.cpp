// The snapshot builder on hand-made states: deck counting, the lists and
// their entries, the summon-pool contexts and the card-name refresh.
#include "tracker/snapshot/builder.hpp"

#include <gtest/gtest.h>

#include "card_data/lookup.hpp"
#include "card_data/store.hpp"
#include "tracker/snapshot/snapshot_fixtures.hpp"
#include "tracker/state/name_refresh.hpp"
#include "tracker/state/seen_cards.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

using testing::match_state;
using testing::put;

// Installs the four test cards (id, name, English name, cost, rarity, type) before each test, so X
// costs 4, Y costs 2, M costs 1 and ENCH is an enchantment in every test here.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        testing::install_test_cards({
            {"X", "火球术", "Fireball", 4, "Common", "SPELL"},
            {"Y", "寒冰箭", "Frostbolt", 2, "Rare", "SPELL"},
            {"M", "小鬼", "Imp", 1, "Common", "MINION"},
            {"ENCH", "强化", "Buff", 0, "Common", "ENCHANTMENT"},
        });
    }
    // Clears the installed card data so these cards do not carry over into other tests that
    // install their own.
    void TearDown() override { card_data::reset_card_data_store_for_test(); }
};

// Linear scan that returns the first entry with this id, or nullptr; callers assert the pointer
// before dereferencing it, except where the card must exist.
const TrackedCard* find_card(const std::vector<TrackedCard>& cards, const std::string& id) {
    for (const TrackedCard& c : cards)
        if (c.card_id == id) return &c;
    return nullptr;
}

// A known deck of two X; the starting deck recorded with one copy revealed
// while in the deck, and the other copy and a filler card hidden.
GameState known_deck_state() {
    // Entity 30 is the revealed copy of X, while 31 and 32 stay hidden, so only one of the two
    // known copies can be matched to an entity by id.
    GameState s = match_state();
    s.known_deck_cards = {{"X", 2}};
    s.known_deck_name = "Burn";
    s.starting_deck_entities = {{30, {1, "X"}}, {31, {1, ""}}, {32, {1, ""}}};
    put(s, 30, 1, "X", "DECK", "SPELL");
    put(s, 31, 1, "", "DECK");
    put(s, 32, 1, "", "DECK");
    return s;
}

// Drawing the revealed copy leaves one of the two known X in the deck (count 2-1=1).
// remaining_count is 2 because entities 31 and 32 are still in the deck, filler included.
TEST_F(Snapshot, KnownDeckCountsCopiesLeft) {
    GameState s = known_deck_state();
    s.entities[30].zone = "HAND";
    TrackerSnapshot snap = build_snapshot(s);
    const TrackedCard* x = find_card(snap.player_deck.cards, "X");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->count, 1);
    EXPECT_EQ(x->initial_count, 2);
    EXPECT_EQ(x->name, "火球术");
    EXPECT_EQ(snap.deck_name, "Burn");
    EXPECT_EQ(snap.player_deck.remaining_count, 2);
    EXPECT_EQ(snap.player_deck.total_count, 2);
}

// A copy with a creator adds to the deck count without raising the start count: the 2 known copies
// are still in the deck, plus entity 40, giving 3, while initial_count stays 2.
TEST_F(Snapshot, CardShuffledIntoTheKnownDeckCountsOnTop) {
    GameState s = known_deck_state();
    put(s, 40, 1, "X", "DECK", "SPELL").creator = 7;
    const TrackedCard* x = find_card(build_snapshot(s).player_deck.cards, "X");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->count, 3);
    EXPECT_EQ(x->initial_count, 2);
}

// 35 hidden deck entities outnumber the 30 known cards, so the total is raised to 35; the
// ENCHANTMENT entity 140 is not counted.
TEST_F(Snapshot, DeckTotalIsAtLeastTheCardsInTheDeck) {
    GameState s = match_state();
    s.known_deck_cards = {{"X", 30}};
    for (int32_t id = 100; id < 135; ++id) put(s, id, 1, "", "DECK");
    put(s, 140, 1, "", "DECK", "ENCHANTMENT");
    TrackerSnapshot snap = build_snapshot(s);
    EXPECT_EQ(snap.player_deck.total_count, 35);
    EXPECT_EQ(snap.player_deck.remaining_count, 35);

    // No card left: every known entry shows 0 and keeps its start count.
    for (int32_t id = 100; id < 135; ++id) s.entities[id].zone = "GRAVEYARD";
    // With every entity in the graveyard the total falls back to the known 30 and the one entry
    // for X shows count 0.
    snap = build_snapshot(s);
    EXPECT_EQ(snap.player_deck.cards.at(0).count, 0);
    EXPECT_EQ(snap.player_deck.cards.at(0).initial_count, 30);
    EXPECT_EQ(snap.player_deck.total_count, 30);
}

// With no known deck, the list is built from the cards seen. Y was seen twice, once in the
// graveyard and once in the deck, so initial_count is 2 and count is 1. GAME_005 and THE_COIN_X
// stay out of the deck list.
TEST_F(Snapshot, WithoutKnownDeckSeenCardsAreListedButNeverTheCoin) {
    GameState s = match_state();
    put(s, 50, 1, "Y", "GRAVEYARD", "SPELL");
    put(s, 51, 1, "GAME_005", "HAND", "SPELL");
    put(s, 52, 1, "THE_COIN_X", "PLAY", "SPELL");
    put(s, 53, 1, "Y", "DECK", "SPELL");
    put(s, 54, 1, "playerthing", "PLAY", "SPELL");
    put(s, 55, 1, "A=B", "PLAY", "SPELL");
    TrackerSnapshot snap = build_snapshot(s);
    ASSERT_EQ(snap.player_deck.cards.size(), 1u);
    EXPECT_EQ(snap.player_deck.cards[0].card_id, "Y");
    EXPECT_EQ(snap.player_deck.cards[0].initial_count, 2);
    EXPECT_EQ(snap.player_deck.cards[0].count, 1);
    EXPECT_EQ(snap.player_deck.total_count, 2);
    // The played coin is among the other cards; ids with "=" or "player" are not.
    ASSERT_EQ(snap.player_other.size(), 2u);
    EXPECT_TRUE(find_card(snap.player_other, "THE_COIN_X"));
}

// new_game_state is outside any match, and its snapshot must equal a default one apart from the
// generation. That means empty names and game type, and in_match false.
TEST_F(Snapshot, OutsideAMatchAndWithoutPlayers) {
    GameState s = new_game_state();
    s.match_generation = 4;
    TrackerSnapshot empty = build_snapshot(s);
    EXPECT_FALSE(empty.in_match);
    EXPECT_EQ(empty.match_generation, 4u);
    EXPECT_EQ(empty.game_type, "");
    EXPECT_EQ(empty.player_name, "");
    EXPECT_EQ(empty, TrackerSnapshot{.match_generation = 4});

    GameState in_match = match_state(0);
    TrackerSnapshot snap = build_snapshot(in_match);
    EXPECT_EQ(snap.player_name, "Player");
    EXPECT_EQ(snap.opponent_name, "Opponent");
    EXPECT_EQ(snap.game_type, "FT_STANDARD");
    // Player records with empty names give empty snapshot names; the defaults "Player" and
    // "Opponent" are not put back in.
    in_match.players[1] = Player{1, "", 2};
    in_match.players[2] = Player{2, "", 3};
    snap = build_snapshot(in_match);
    EXPECT_EQ(snap.player_name, "");
    EXPECT_EQ(snap.opponent_name, "");
}

// match_state(2) makes controller 1 the opponent, so every card put here lands in the opponent
// lists.
TEST_F(Snapshot, OpponentListsAndCounts) {
    GameState s = match_state(2);
    put(s, 60, 1, "", "DECK");
    put(s, 61, 1, "", "DECK");
    put(s, 62, 1, "HP", "DECK", "HERO_POWER");
    put(s, 63, 1, "M", "PLAY", "MINION");
    put(s, 64, 1, "M", "GRAVEYARD", "MINION");
    put(s, 65, 1, "ENCH", "PLAY", "");  // an enchantment by its card record
    put(s, 70, 1, "", "HAND").turn_drawn = 3;
    put(s, 66, 1, "UNKNOWN_ID", "HAND", "SPELL");
    Entity& created = put(s, 67, 1, "", "HAND");
    created.creator = 63;
    created.name = "Shown";
    TrackerSnapshot snap = build_snapshot(s);
    // Only the two hidden deck entities count. The HERO_POWER entity 62 is left out even though
    // its zone is DECK.
    EXPECT_EQ(snap.opponent_deck_count, 2);
    ASSERT_EQ(snap.opponent_played_cards.size(), 1u);
    // M in play and M in the graveyard merge into one played entry with count 2; ENCH is left out
    // by its card record's type.
    EXPECT_EQ(snap.opponent_played_cards[0].count, 2);

    // The hand comes out as 66, 67, 70, even though 70 was put first.
    ASSERT_EQ(snap.opponent_hand.size(), 3u);
    const OpponentHandCard& unknown = snap.opponent_hand[0];
    EXPECT_EQ(unknown.entity_id, 66);
    EXPECT_EQ(unknown.name, "UNKNOWN_ID");
    EXPECT_EQ(unknown.name_en, std::nullopt);
    EXPECT_EQ(unknown.cost, 0);
    // Meeting an id that has no card record sets the refresh-request flag. The card's name falls
    // back to the raw id, it gets no English name, and its cost is 0.
    EXPECT_TRUE(card_data::card_data_refresh_requested().load());
    EXPECT_EQ(snap.opponent_hand[1].name, "Shown");
    EXPECT_EQ(snap.opponent_hand[1].created_by, "M") << "a creator without a name is given by its card id";
    // A hand card with no id shown keeps its id, name and cost unset, but still reports the turn
    // it was drawn.
    const OpponentHandCard& hidden = snap.opponent_hand[2];
    EXPECT_EQ(hidden.card_id, std::nullopt);
    EXPECT_EQ(hidden.name, std::nullopt);
    EXPECT_EQ(hidden.cost, std::nullopt);
    EXPECT_EQ(hidden.turn_drawn, 3u);
    EXPECT_FALSE(hidden.is_coin);
}

// The hand is ordered by zone_position: the fireball at 1, the store card at 2, the coin at 3.
TEST_F(Snapshot, LocalHandCards) {
    GameState s = match_state();
    s.turn = 5;
    Entity& coin = put(s, 80, 1, "GAME_005", "HAND", "SPELL");
    coin.zone_position = 3;
    Entity& fireball = put(s, 81, 1, "X", "HAND", "SPELL", {{"COST", -1}});
    fireball.zone_position = 1;
    fireball.was_in_deck = true;
    fireball.turn_drawn = 3;
    Entity& store = put(s, 82, 1, "UNKNOWN_ID", "HAND", "SPELL");
    store.zone_position = 2;
    store.stored_cards = std::vector<std::string>{"M", "Y", "M"};
    store.turn_drawn = 7;
    store.creator = 999;

    std::vector<PlayerHandCard> hand = build_snapshot(s).player_hand;
    ASSERT_EQ(hand.size(), 3u);
    EXPECT_EQ(hand[0].card_id, "X");
    // A COST tag of -1 is shown as 0. turns_in_hand is turn 5 minus turn_drawn 3, which gives 2.
    EXPECT_EQ(hand[0].cost, 0);
    EXPECT_FALSE(hand[0].is_created);
    EXPECT_EQ(hand[0].turns_in_hand, 2);
    EXPECT_EQ(hand[0].name_en, "Fireball");
    EXPECT_EQ(hand[0].stored_cards, std::nullopt);

    EXPECT_EQ(hand[1].name, "UNKNOWN_ID");
    // An unknown id still gets the rarity "COMMON". Its turn_drawn of 7 is later than turn 5, so
    // turns_in_hand is 0, not -2.
    EXPECT_EQ(hand[1].rarity, "COMMON");
    EXPECT_EQ(hand[1].name_en, std::nullopt);
    EXPECT_TRUE(hand[1].is_created);
    EXPECT_EQ(hand[1].creator_name, std::nullopt) << "the creator is gone";
    EXPECT_EQ(hand[1].turns_in_hand, 0);
    // stored_cards {M, Y, M} is grouped into one entry per id: M with count and initial_count 2,
    // then Y with 1.
    ASSERT_TRUE(hand[1].stored_cards);
    ASSERT_EQ(hand[1].stored_cards->size(), 2u);
    EXPECT_EQ((*hand[1].stored_cards)[0].card_id, "M");
    EXPECT_EQ((*hand[1].stored_cards)[0].count, 2);
    EXPECT_EQ((*hand[1].stored_cards)[0].initial_count, 2);
    EXPECT_EQ((*hand[1].stored_cards)[1].card_id, "Y");
    EXPECT_EQ((*hand[1].stored_cards)[1].count, 1);

    // The coin counts as created, and its creator_name is the fixed text "The Coin".
    EXPECT_TRUE(hand[2].is_created);
    EXPECT_EQ(hand[2].creator_name, "The Coin");
}

// Offered cards follow zone_position (Y at 1, X at 2, hidden at 3). Id 99 has no entity and is
// dropped.
TEST_F(Snapshot, MulliganOfferedCardsInHandOrderWhileLive) {
    GameState s = match_state();
    put(s, 4, 1, "X", "HAND", "SPELL", {{"COST", 0}}).zone_position = 2;
    put(s, 5, 1, "Y", "DECK", "SPELL").zone_position = 1;
    put(s, 6, 1, "", "HAND").zone_position = 3;
    s.starting_hand = {4, 5, 6, 99};
    MulliganState m = build_snapshot(s).mulligan_state;
    EXPECT_TRUE(m.is_mulligan_active);
    ASSERT_EQ(m.offered_cards.size(), 3u);
    // Y went back to the deck, so it is not kept, and with no COST tag it takes the card's cost 2.
    // X stayed in hand, so it is kept.
    EXPECT_EQ(m.offered_cards[0].card_id, "Y");
    EXPECT_FALSE(m.offered_cards[0].is_kept);
    EXPECT_EQ(m.offered_cards[0].cost, 2);
    EXPECT_EQ(m.offered_cards[1].cost, 0) << "a COST tag of 0 is not replaced by the card's cost";
    EXPECT_TRUE(m.offered_cards[1].is_kept);
    EXPECT_EQ(m.offered_cards[2].card_name, std::nullopt);
    EXPECT_EQ(m.offered_cards[2].cost, std::nullopt);
}

TEST_F(Snapshot, SummonContexts) {
    // match_state(0) leaves the local player undecided, so both contexts stay default even with a
    // card in hand.
    GameState unknown = match_state(0);
    put(unknown, 10, 1, "M", "HAND");
    TrackerSnapshot early = build_snapshot(unknown);
    EXPECT_EQ(early.player_summon_context, SummonPoolContext{});
    EXPECT_EQ(early.opponent_summon_context, SummonPoolContext{});

    GameState s = match_state();
    s.players[1] = Player{1, "me", 2};
    // Entity 2 carries the resource tags: 5 resources - 3 used + 1 temporary = 3 mana.
    put(s, 2, 1, "", "", "", {{"RESOURCES", 5}, {"RESOURCES_USED", 3}, {"TEMP_RESOURCES", 1}});
    put(s, 10, 1, "M", "HAND", "MINION", {{"COST", 2}});
    put(s, 11, 1, "M", "HAND", "MINION", {{"COST", 4}});
    put(s, 12, 1, "M", "HAND", "MINION", {{"COST", 2}});
    put(s, 13, 1, "M", "PLAY", "MINION", {{"DAMAGE", 1}});
    put(s, 14, 1, "ENCH", "PLAY", "ENCHANTMENT");
    put(s, 15, 2, "", "HAND");
    put(s, 16, 2, "Y", "PLAY", "SPELL");
    s.dead_minions = {{1, "M"}, {2, "Y"}, {1, "M"}};
    TrackerSnapshot snap = build_snapshot(s);

    const SummonPoolContext& mine = snap.player_summon_context;
    EXPECT_EQ(mine.mana, 3u);
    EXPECT_EQ(mine.corpses, std::nullopt);
    EXPECT_EQ(mine.armor, std::nullopt);
    EXPECT_EQ(mine.hand_size, 3u);
    EXPECT_EQ(mine.weapon_attack, 0u);
    // Three hand entities give hand_size 3, but the names are deduplicated to one M. The costs are
    // grouped per id, and the repeated 2 appears only once.
    EXPECT_EQ(mine.hand, (std::vector<std::string>{"M"}));
    EXPECT_EQ(mine.hand_costs, (ContextCostMap{{"M", {2, 4}}}));
    EXPECT_EQ(mine.board, (std::vector<std::string>{"M"}));
    EXPECT_EQ(mine.damaged_board, (std::vector<std::string>{"M"}));
    // The enchantment is kept out of board and damaged_board but still appears in board_costs, at
    // its card cost 0. Board M has no COST tag and shows its card cost 1.
    EXPECT_EQ(mine.board_costs, (ContextCostMap{{"ENCH", {0}}, {"M", {1}}}));
    // dead_minions is split by controller and deduplicated: the two M of controller 1 become one
    // "M", and Y goes to opponent_dead.
    EXPECT_EQ(mine.dead, (std::vector<std::string>{"M"}));
    EXPECT_EQ(mine.opponent_hand, std::nullopt) << "the opponent's hidden hand";
    EXPECT_EQ(mine.opponent_dead, (std::vector<std::string>{"Y"}));
    EXPECT_EQ(mine.deck, std::vector<std::string>{}) << "the deck list has no copy left: empty, not null";

    const SummonPoolContext& theirs = snap.opponent_summon_context;
    // The opponent side gets no deck list, and it sees the local hand (one M) as its
    // opponent_hand.
    EXPECT_EQ(theirs.deck, std::nullopt);
    EXPECT_EQ(theirs.opponent_hand, (std::vector<std::string>{"M"}));
    EXPECT_EQ(theirs.mana, std::nullopt) << "no Player record for the opponent";
}

TEST_F(Snapshot, CardDataSwapRenamesCardsIncludingDeckOnlyOnes) {
    GameState s = known_deck_state();
    s.known_deck_cards["NEW"] = 1;
    Entity& unknown = put(s, 90, 1, "NEW2", "HAND", "SPELL");
    unknown.name = "from the log";
    s.mulligan_offer = {MulliganOfferedCard{90, "NEW2", "old", "old", 1, true}};
    // Before new card data arrives, an id with no record is listed under its own id as its name.
    EXPECT_EQ(find_card(build_snapshot(s).player_deck.cards, "NEW")->name, "NEW");

    testing::install_test_cards({{"NEW", "新卡", "New Card", 3, "Epic", "SPELL"},
                                 {"NEW2", "另一张", "", 5, "Rare", "SPELL"},
                                 {"X", "火球术", "Fireball", 4, "Common", "SPELL"}});
    // refresh_card_names rewrites the state's name and cost maps, the entity's name (overwriting
    // the log's "from the log") and the mulligan offer from the newly installed data.
    refresh_card_names(s);
    EXPECT_EQ(s.card_names.at("NEW"), "新卡");
    EXPECT_EQ(s.card_costs.at("NEW"), 3);
    EXPECT_EQ(s.entities.at(90).name, "另一张");
    EXPECT_EQ(s.card_names_en.at("NEW2"), "");
    EXPECT_EQ(s.mulligan_offer[0].card_name, "另一张");
    EXPECT_EQ(s.mulligan_offer[0].card_name_en, "") << "an empty English name, not none";

    // The next snapshot uses the refreshed names, including NEW, which exists only in the known
    // deck list.
    TrackerSnapshot snap = build_snapshot(s);
    EXPECT_EQ(find_card(snap.player_deck.cards, "NEW")->name, "新卡");
    EXPECT_EQ(snap.player_hand.at(0).name, "另一张");
}

TEST_F(Snapshot, SeenCardsAndConflict) {
    GameState s = known_deck_state();
    // Seen cards are those that left the deck with a known id. At the start all three are still in
    // the deck.
    EXPECT_TRUE(seen_deck_cards(s).empty()) << "nothing has left the deck yet";
    EXPECT_FALSE(deck_conflict(s));
    s.entities[30].zone = "HAND";
    s.entities[31].zone = "HAND";
    // Entity 31 left the deck, but neither its entity nor its starting record has an id, so only
    // entity 30 counts.
    EXPECT_EQ(seen_deck_cards(s).size(), 1u) << "a copy never revealed is not counted";
    s.entities[31].card_id = "X";
    s.starting_deck_entities[31].card_id = "X";
    EXPECT_EQ(seen_deck_cards(s).size(), 2u);
    EXPECT_FALSE(deck_conflict(s));
    s.known_deck_cards["X"] = 1;
    // Two X seen against one known copy is a conflict. With in_match false the same state reports
    // none.
    EXPECT_TRUE(deck_conflict(s));
    s.in_match = false;
    EXPECT_FALSE(deck_conflict(s));

    // With no starting-deck record, the seen list is made from the local hand. The created Y, the
    // coin, the hero and controller 2's X are left out, and the two Y entities give a single "Y".
    GameState no_record = match_state(0);
    put(no_record, 1, 1, "Y", "HAND", "SPELL");
    put(no_record, 2, 1, "Y", "HAND", "SPELL").creator = 1;
    put(no_record, 3, 1, "GAME_005", "HAND", "SPELL");
    put(no_record, 4, 1, "HERO_01", "PLAY", "HERO");
    put(no_record, 5, 2, "X", "HAND", "SPELL");
    EXPECT_EQ(seen_deck_cards(no_record), std::vector<std::string>{"Y"});
}

}  // namespace
}  // namespace tarnwick::tracker
