// The entity and tag updates, driven directly.
#include "tracker/state/game_state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "tracker/matches/finalize.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

// Each test starts from a freshly reset state with three cards installed. BIG_1 has a cost at the
// uint32_t maximum and an empty English name, for the clamping case.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::install_test_cards({
            {"CS2_182", "冰风雪人", "Chillwind Yeti", 4, "Free", "MINION"},
            {"CS2_029", "火球术", "Fireball", 4, "Free", "SPELL"},
            {"BIG_1", "大", "", std::numeric_limits<uint32_t>::max(), "Epic", "SPELL"},
        });
        // The match closer is process-wide, and some tests below swap it. Setting it here means no
        // test inherits another's closer.
        set_match_closer(finalize_match);
        reset_for_new_game(state);
    }

    // An entity of a controller with a card, placed in a zone.
    void make(int32_t id, int32_t controller, const char* card, const char* zone,
              const char* type = nullptr) {
        // CONTROLLER comes first and ZONE last, so the zone change sees the controller and card.
        // ACardOfNoKnownControllerIsNobodysOpeningHand shows that ZONE before CONTROLLER records
        // no opening-hand card.
        apply_tag_change(state, id, "CONTROLLER", controller, TagSource::TagChange);
        if (card) reveal_card(state, id, card);
        // "MINION" writes CARDTYPE 4 and any other given type writes 5. A null type leaves the
        // card type unset, so card data has to decide.
        if (type)
            apply_tag_change(state, id, "CARDTYPE", type == std::string("MINION") ? 4 : 5,
                             TagSource::TagChange);
        apply_tag_change(state, id, "ZONE", zone_value(zone), TagSource::TagChange);
    }
    static int32_t zone_value(const std::string& zone) {
        // PLAY, DECK, HAND and GRAVEYARD map to 1 through 4, and every other name maps to 6.
        return zone == "PLAY" ? 1 : zone == "DECK" ? 2 : zone == "HAND" ? 3 : zone == "GRAVEYARD" ? 4 : 6;
    }

    // Built here, then reset by SetUp before each test body runs.
    GameState state = new_game_state();
};

// Two resets leave match_generation at 2, so each reset adds one to it. Resets clear entities and
// pending_match but keep log_path.
TEST(GameStateModel, FreshAndResetStates) {
    GameState fresh = new_game_state();
    EXPECT_EQ(fresh.format, "FT_UNKNOWN");
    EXPECT_EQ(fresh.turn, 0);
    EXPECT_FALSE(fresh.in_match);
    EXPECT_TRUE(fresh.is_player_turn);
    EXPECT_TRUE(fresh.recording_starting_deck);
    EXPECT_FALSE(fresh.mulligan_active);
    fresh.log_path = "p";
    fresh.pending_match = MatchRecord{};
    entity_mut(fresh, 5).card_id = "X";
    reset_for_new_game(fresh);
    reset_for_new_game(fresh);
    EXPECT_EQ(fresh.match_generation, 2u);
    EXPECT_TRUE(fresh.entities.empty());
    EXPECT_FALSE(fresh.pending_match.has_value());
    EXPECT_EQ(fresh.log_path, "p");
    // entity_mut creates a missing entity with its id set. A second call returns the same object,
    // as the address check shows.
    Entity& created = entity_mut(fresh, 9);
    EXPECT_EQ(created.id, 9);
    EXPECT_EQ(&entity_mut(fresh, 9), &created);
}

TEST_F(StateTest, DeadDiscardedAndPlayedMinions) {
    make(10, 1, "CS2_182", "PLAY", "MINION");
    apply_tag_change(state, 10, "ZONE", 4, TagSource::TagChange);
    // Repeating the same ZONE value adds no second dead entry; the expected list holds one card.
    apply_tag_change(state, 10, "ZONE", 4, TagSource::TagChange);
    EXPECT_EQ(state.dead_minions, (std::vector<ControlledCard>{{1, "CS2_182", 10}}));
    EXPECT_EQ(state.dead_minions_this_turn.size(), 1u);

    // A spell from hand to the graveyard is no minion; a minion whose card
    // type is still unknown counts when the card data says MINION.
    make(11, 2, "CS2_029", "HAND");
    // Spell 11 goes from hand to the graveyard, and the expectation at 593 shows it is not a
    // discarded minion.
    apply_tag_change(state, 11, "ZONE", 4, TagSource::TagChange);
    make(12, 2, "CS2_182", "HAND");
    // Entity 12 has no CARDTYPE written, yet it is counted as discarded because its card data says
    // MINION.
    apply_tag_change(state, 12, "ZONE", 4, TagSource::TagChange);
    EXPECT_EQ(state.discarded_minions, (std::vector<ControlledCard>{{2, "CS2_182", 12}}));

    // A card that reached the hand after the game's first block.
    state.recording_starting_deck = false;
    make(13, 2, "CS2_182", "HAND", "MINION");
    // With starting-deck recording off, a hand card moved to PLAY is listed as a played created
    // minion.
    apply_tag_change(state, 13, "ZONE", 1, TagSource::TagChange);
    EXPECT_EQ(state.played_created_minions, (std::vector<ControlledCard>{{2, "CS2_182", 13}}));

    apply_tag_change(state, 1, "TURN", 3, TagSource::TagChange);
    // Changing TURN from 3 to 4 empties dead_minions_this_turn.
    apply_tag_change(state, 1, "TURN", 4, TagSource::TagChange);
    EXPECT_TRUE(state.dead_minions_this_turn.empty());
    make(14, 1, "CS2_182", "PLAY", "MINION");
    apply_tag_change(state, 14, "ZONE", 4, TagSource::TagChange);
    // Writing TURN 4 again is no turn change, so the death of 14 stays in the this-turn list.
    apply_tag_change(state, 1, "TURN", 4, TagSource::TagChange);
    EXPECT_EQ(state.dead_minions_this_turn.size(), 1u);
}

TEST_F(StateTest, TurnTwoEndsTheMulliganOnce) {
    // The first real card in a hand makes its controller (1) the local player and starts the
    // opening hand.
    make(20, 1, "CS2_182", "HAND");
    EXPECT_EQ(state.local_player, 1);
    EXPECT_EQ(state.starting_hand, (std::vector<int32_t>{20}));
    // TURN 2 closes the mulligan and builds the offer.
    apply_tag_change(state, 1, "TURN", 2, TagSource::TagChange);
    EXPECT_TRUE(state.mulligan_done);
    EXPECT_FALSE(state.mulligan_active);
    ASSERT_EQ(state.mulligan_offer.size(), 1u);
    EXPECT_TRUE(state.mulligan_offer[0].is_kept);  // no choice line: still in hand
    // Copy the offer. Playing the card, the opponent entity's MULLIGAN_STATE and TURN 3 afterwards
    // must all leave it unchanged.
    auto offer = state.mulligan_offer;
    apply_tag_change(state, 20, "ZONE", 1, TagSource::TagChange);
    apply_tag_change(state, 2, "MULLIGAN_STATE", 4, TagSource::TagChange);
    apply_tag_change(state, 1, "TURN", 3, TagSource::TagChange);
    EXPECT_EQ(state.mulligan_offer, offer);
}

TEST_F(StateTest, LocalPlayerFromTheFirstRealCardInHand) {
    // Neither GAME_005 nor Story_01_X decides the local player, and neither does the card-less
    // entity 32. All three wait in pending_hands under their controllers.
    make(30, 2, "GAME_005", "HAND");
    make(31, 2, "Story_01_X", "HAND");
    make(32, 1, nullptr, "HAND");
    EXPECT_EQ(state.local_player, 0);
    EXPECT_EQ(state.pending_hands.at(2), (std::vector<int32_t>{30, 31}));
    EXPECT_EQ(state.pending_hands.at(1), (std::vector<int32_t>{32}));
    make(33, 2, "CS2_182", "HAND");
    EXPECT_EQ(state.local_player, 2);
    // The waiting cards come first, in arrival order, then the new one.
    EXPECT_EQ(state.starting_hand, (std::vector<int32_t>{30, 31, 33}));

    // Switching to the other player drops the opening hand and the local name.
    state.local_player_name = "Me";
    state.known_deck_name = "deck";
    // Switching to player 1 rebuilds the opening hand from player 1's waiting cards and clears the
    // local name and deck name.
    set_local_player(state, 1);
    EXPECT_EQ(state.starting_hand, (std::vector<int32_t>{32}));
    EXPECT_TRUE(state.local_player_name.empty());
    EXPECT_FALSE(state.known_deck_name.has_value());
    // Asking for player 3 leaves player 1 local.
    set_local_player(state, 3);
    EXPECT_EQ(state.local_player, 1);
}

// CURRENT_PLAYER written on the players' entities before the local player is
// known decides whose turn it is once the local player is known; the local
// player's own tag wins over the opponent's.
TEST_F(StateTest, WhoseTurnTheDumpSaidCountsOnceTheLocalPlayerIsKnown) {
    struct Case {
        const char* what;
        std::optional<int32_t> player_one;  // CURRENT_PLAYER on player 1's entity, none when not written
        std::optional<int32_t> player_two;
        bool is_player_turn;  // with player 1 local
    };
    const Case cases[] = {
        {"the opponent's turn, said on the opponent only", std::nullopt, 1, false},
        {"the local player's turn, said on the opponent only", std::nullopt, 0, true},
        {"the local player's turn, said on the local player only", 1, std::nullopt, true},
        {"the opponent's turn, said on both", 0, 1, false},
        {"the local player's own tag wins", 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_for_new_game(state);
        // Start from the opposite answer so the expected change is visible.
        state.is_player_turn = !c.is_player_turn;
        for (int32_t player : {1, 2}) {
            // Each player's entity id is player + 1, the id written as the third Player field and
            // used by the tag changes below.
            state.players[player] = Player{player, "", player + 1};
            apply_tag_change(state, player + 1, "CONTROLLER", player, TagSource::EntityLine);
            apply_tag_change(state, player + 1, "CARDTYPE", 2, TagSource::EntityLine);
            if (auto value = player == 1 ? c.player_one : c.player_two)
                apply_tag_change(state, player + 1, "CURRENT_PLAYER", *value, TagSource::EntityLine);
        }
        EXPECT_EQ(state.is_player_turn, !c.is_player_turn);  // nothing decided yet
        make(10, 1, "CS2_182", "HAND");
        ASSERT_EQ(state.local_player, 1);
        // Whose turn it is gets decided only at the moment the first hand card fixes the local
        // player.
        EXPECT_EQ(state.is_player_turn, c.is_player_turn);
    }
}

TEST_F(StateTest, ACardOfNoKnownControllerIsNobodysOpeningHand) {
    // Old logs deal the hands with ZONE before CONTROLLER.
    apply_tag_change(state, 80, "ZONE", 3, TagSource::TagChange);
    apply_tag_change(state, 80, "CONTROLLER", 1, TagSource::TagChange);
    // Entity 80 had no controller when it entered the hand, so it lands in neither list, even
    // after CONTROLLER arrives.
    EXPECT_TRUE(state.starting_hand.empty());
    EXPECT_TRUE(state.pending_hands.empty());
    make(81, 2, "CS2_182", "HAND");
    // Entity 81 alone forms the opening hand.
    EXPECT_EQ(state.starting_hand, (std::vector<int32_t>{81}));
}

TEST_F(StateTest, OnlyTheLocalPlayersMulliganStateEndsTheMulligan) {
    apply_tag_change(state, 3, "CONTROLLER", 2, TagSource::TagChange);
    apply_tag_change(state, 3, "MULLIGAN_STATE", 4,
                     TagSource::TagChange);  // the computer's player entity, created DONE
    EXPECT_FALSE(state.mulligan_done);
    state.players[1] = Player{1, "Me", 2};
    set_local_player(state, 1);
    // Entity 3 belongs to player 2, not local player 1, so its change is ignored.
    apply_tag_change(state, 3, "MULLIGAN_STATE", 2, TagSource::TagChange);
    EXPECT_FALSE(state.mulligan_done);
    apply_tag_change(state, 2, "MULLIGAN_STATE", 1, TagSource::TagChange);
    EXPECT_TRUE(state.mulligan_active);
    // Only the local player's entity 2 starts the mulligan with 1 and ends it with 2.
    apply_tag_change(state, 2, "MULLIGAN_STATE", 2, TagSource::TagChange);
    EXPECT_TRUE(state.mulligan_done);
}

// The state only says that a game ended; the installed closer builds the
// record, and without one the game stays open.
TEST_F(StateTest, AnEndedGameGoesToTheInstalledCloser) {
    // The counter is static so the captureless lambda can reach it. It is zeroed in case the test
    // runs more than once.
    static int closed = 0;
    closed = 0;
    set_match_closer([](GameState&) { ++closed; });
    set_local_player(state, 1);
    // The installed closer is called exactly once. It does not set match_finalized, and nothing
    // else does.
    record_play_state(state, true, 4);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(state.match_finalized);

    set_match_closer(nullptr);
    GameState other = new_game_state();
    reset_for_new_game(other);
    set_local_player(other, 1);
    // With no closer, the result is still recorded as WON, but the match stays unfinalized.
    record_play_state(other, true, 4);
    EXPECT_EQ(other.result, "WON");
    EXPECT_FALSE(other.match_finalized);
    // Restore the closer that SetUp installs for the later tests.
    set_match_closer(finalize_match);
}

// Only a TAG_CHANGE of the game entity's STATE or STEP ends the game; the
// same tag in an entity's dump (a reconnect restates the running game) or
// against a player's name leaves the game open.
TEST_F(StateTest, OnlyATagChangeOfTheGameEntityEndsTheGame) {
    static int closed = 0;
    set_match_closer([](GameState&) { ++closed; });
    struct Case {
        TagSource source;
        int32_t entity;
        const char* tag;
        int32_t value;
        bool ends;
    };
    // Per this table, only TagChange on entity 1 with STATE 3 or STEP 15 ends the game. Another
    // value, entity 2, EntityLine and PlayerName all leave it open.
    const Case cases[] = {
        {TagSource::TagChange, 1, "STATE", 3, true},   {TagSource::TagChange, 1, "STEP", 15, true},
        {TagSource::TagChange, 1, "STATE", 2, false},  {TagSource::TagChange, 2, "STATE", 3, false},
        {TagSource::EntityLine, 1, "STATE", 3, false}, {TagSource::EntityLine, 1, "STEP", 15, false},
        {TagSource::PlayerName, 1, "STATE", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.source)) + " " + std::to_string(c.entity) + " " +
                     c.tag);
        closed = 0;
        GameState s = new_game_state();
        reset_for_new_game(s);
        s.result = "WON";
        apply_tag_change(s, c.entity, c.tag, c.value, c.source);
        // Every source stores the tag value, whether or not the game ends.
        EXPECT_EQ(s.entities.at(c.entity).tags.at(c.tag), c.value) << "every source stores the tag";
        EXPECT_EQ(closed, c.ends ? 1 : 0);
        // An ended game also leaves in_match false.
        EXPECT_EQ(s.in_match, !c.ends);
    }
    set_match_closer(finalize_match);
}

TEST_F(StateTest, PlayStateGivesTheResultOnce) {
    apply_tag_change(state, 3, "CONTROLLER", 2, TagSource::TagChange);
    set_local_player(state, 1);
    // PLAYSTATE 8 on the opponent's entity gives WON. The later value 5 does not overwrite the
    // result.
    apply_tag_change(state, 3, "PLAYSTATE", 8, TagSource::TagChange);
    EXPECT_EQ(state.result, "WON");
    apply_tag_change(state, 3, "PLAYSTATE", 5, TagSource::TagChange);
    EXPECT_EQ(state.result, "WON");

    struct Case {
        bool local;
        int32_t value;
        std::optional<std::string> result;
    };
    // The same value reads differently by side: 4 is WON for the local player and LOST for the
    // opponent, 5 the reverse, 6 TIED for both, and 8 CONCEDED locally but WON from the opponent.
    // Values 3 and 7 set nothing.
    for (const Case& c :
         {Case{true, 4, "WON"}, Case{false, 4, "LOST"}, Case{true, 5, "LOST"}, Case{false, 5, "WON"},
          Case{true, 6, "TIED"}, Case{false, 6, "TIED"}, Case{true, 8, "CONCEDED"}, Case{false, 8, "WON"},
          Case{true, 3, std::nullopt}, Case{true, 7, std::nullopt}}) {
        SCOPED_TRACE(c.value);
        GameState s = new_game_state();
        reset_for_new_game(s);
        set_local_player(s, 1);
        record_play_state(s, c.local, c.value);
        EXPECT_EQ(s.result, c.result);
        // With SetUp's finalize_match installed, a match is finalized exactly when a result was
        // set.
        EXPECT_EQ(s.match_finalized, c.result.has_value());
    }
}

TEST_F(StateTest, NamesRanksAndCaches) {
    // This placeholder name is stored as empty, and a name for unregistered player 3 creates no
    // player.
    set_player_name(state, 2, "UNKNOWN HUMAN PLAYER");
    EXPECT_TRUE(state.players.at(2).name.empty());
    set_player_name(state, 3, "Nobody");
    EXPECT_FALSE(state.players.contains(3));
    set_local_player(state, 2);
    // Naming the local player also sets local_player_name.
    set_player_name(state, 2, "Me#2");
    EXPECT_EQ(state.local_player_name, "Me#2");

    set_player_rank(state, " Gold 5 ");
    // The rank is trimmed, and a blank rank leaves the earlier one in place.
    set_player_rank(state, "   ");
    EXPECT_EQ(state.player_rank, "Gold 5");

    // Revealing a card fills the name, English name and rarity caches from card data.
    reveal_card(state, 40, "CS2_182");
    EXPECT_EQ(state.card_names.at("CS2_182"), "冰风雪人");
    EXPECT_EQ(state.card_names_en.at("CS2_182"), "Chillwind Yeti");
    EXPECT_EQ(state.card_rarities.at("CS2_182"), "Free");
    apply_tag_change(state, 40, "COST", 2, TagSource::TagChange);
    // COST and RARITY tags override the cached values; RARITY 5 reads as LEGENDARY.
    apply_tag_change(state, 40, "RARITY", 5, TagSource::TagChange);
    EXPECT_EQ(state.card_costs.at("CS2_182"), 2);
    EXPECT_EQ(state.card_rarities.at("CS2_182"), "LEGENDARY");
    // An entity name overwrites the cached name of its card.
    set_entity_name(state, 40, "Yeti");
    EXPECT_EQ(state.card_names.at("CS2_182"), "Yeti");

    // A cost beyond the 32-bit signed range is clamped, not wrapped.
    reveal_card(state, 41, "BIG_1");
    EXPECT_EQ(state.card_costs.at("BIG_1"), std::numeric_limits<int32_t>::max());
    // An empty English name is not cached at all.
    EXPECT_FALSE(state.card_names_en.contains("BIG_1"));

    EXPECT_FALSE(card_data::card_data_refresh_requested().load());
    // An id missing from card data asks for a card-data refresh through the process-wide flag, but
    // the id is still stored on the entity.
    reveal_card(state, 42, "NOT_A_CARD");
    EXPECT_TRUE(card_data::card_data_refresh_requested().load());
    EXPECT_EQ(state.entities.at(42).card_id, "NOT_A_CARD");

    apply_tag_change(state, 43, "ZONE", 9, TagSource::TagChange);
    apply_tag_change(state, 43, "CARDTYPE", 2, TagSource::TagChange);
    // Unlisted ZONE 9 reads as UNKNOWN and CARDTYPE 2 as OTHER.
    EXPECT_EQ(state.entities.at(43).zone, "UNKNOWN");
    EXPECT_EQ(state.entities.at(43).card_type, "OTHER");
}

TEST_F(StateTest, StartingDeckIsRecordedBeforeTheFirstBlock) {
    apply_tag_change(state, 50, "ZONE", 2, TagSource::TagChange);
    apply_tag_change(state, 50, "CONTROLLER", 1, TagSource::TagChange);
    reveal_card(state, 50, "CS2_029");
    // Unlike the hand, a deck card is recorded even when ZONE comes before CONTROLLER. The record
    // takes the controller and card id as they arrive later.
    EXPECT_EQ(state.starting_deck_entities.at(50).controller, 1);
    EXPECT_EQ(state.starting_deck_entities.at(50).card_id, "CS2_029");
    EXPECT_TRUE(state.entities.at(50).was_in_deck);
    // A card dealt straight into the hand came from the deck too; the coin
    // did not. Played later, the dealt card is no created minion.
    make(52, 1, "CS2_182", "HAND", "MINION");
    make(53, 1, "GAME_005", "HAND");
    EXPECT_EQ(state.starting_deck_entities.at(52).card_id, "CS2_182");
    EXPECT_FALSE(state.starting_deck_entities.contains(53));
    state.recording_starting_deck = false;
    // Once recording stops, neither a new deck card nor a card dealt into the hand is recorded.
    apply_tag_change(state, 51, "ZONE", 2, TagSource::TagChange);
    make(54, 1, "CS2_182", "HAND");
    EXPECT_FALSE(state.starting_deck_entities.contains(51));
    EXPECT_FALSE(state.starting_deck_entities.contains(54));
    // Card 52 was recorded from the opening hand, so playing it adds no created minion.
    apply_tag_change(state, 52, "ZONE", 1, TagSource::TagChange);
    EXPECT_TRUE(state.played_created_minions.empty());
}

TEST_F(StateTest, MulliganOfferFallbackSkipsCoinsHeroesAndStopsAtFour) {
    set_local_player(state, 1);
    // Clearing starting_hand forces build_mulligan_offer to fall back to scanning the local hand.
    state.starting_hand.clear();
    for (int32_t id = 60; id < 67; ++id) make(id, 1, "CS2_182", "HAND");
    state.starting_hand.clear();
    make(70, 1, "GAME_005", "HAND");
    // CARDTYPE 3 is written before the card, and the expected offer shows HERO_01 is skipped.
    apply_tag_change(state, 71, "CARDTYPE", 3, TagSource::TagChange);
    make(71, 1, "HERO_01", "HAND");
    auto offer = build_mulligan_offer(state);
    // Seven Yetis plus the coin and the hero give an offer of four Yetis, all marked kept.
    EXPECT_EQ(offer.size(), 4u);
    for (const auto& card : offer) {
        EXPECT_EQ(card.card_id, "CS2_182");
        EXPECT_TRUE(card.is_kept);
    }
    // With no local player, the fallback offers nothing.
    state.local_player = 0;
    EXPECT_TRUE(build_mulligan_offer(state).empty());
}

}  // namespace
}  // namespace tarnwick::tracker
