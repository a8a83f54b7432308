/*
 * Drives finalize_match over hand-built game states and one replayed Power.log, checking the
 * MatchRecord it leaves in pending_match. Each test starts from ended_game, changes the fields one
 * rule reads, and compares the record field by field. The fixture installs the two-card test data
 * before each test, resets the card store after it, and pins the clock at kNowMs so that
 * clock-derived ids and created_at are fixed. Once match_finalized is set, later calls leave
 * pending_match alone, so at most one record is built per state.
 */
#include "tracker/matches/finalize.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "card_data/lookup.hpp"
#include "support/test_support.hpp"
#include "tracker/match_fixtures.hpp"
#include "tracker/replay_support.hpp"

namespace tarnwick::tracker {
namespace {

// Clock pinned by the fixture, in milliseconds; created_at is its whole seconds, 1765432100, with
// the 999 ms dropped.
constexpr int64_t kNowMs = 1765432100999;

// Sets the owner, card id, zone and card type on the entity that entity_mut returns for id, and
// returns that entity so a test can also set tags or zone_position.
Entity& add_entity(GameState& s, int32_t id, int32_t controller, std::string card_id, std::string zone,
                   std::string card_type = "MINION") {
    Entity& e = entity_mut(s, id);
    e.controller = controller;
    e.card_id = std::move(card_id);
    e.zone = std::move(zone);
    e.card_type = std::move(card_type);
    return e;
}

// A game that has just ended: local player 1 (a Mage hero) against a Warrior,
// won at turn 14 with the log time 21:34:55.
GameState ended_game() {
    GameState s = new_game_state();
    reset_for_new_game(s);
    s.local_player = 1;
    s.turn = 14;
    s.last_log_time = "21:34:55";
    s.format = "FT_STANDARD";
    s.game_type = "GT_RANKED";
    s.result = "WON";
    // Entity 64 belongs to the local player and entity 66 to the opponent; their hero card ids
    // give MAGE and WARRIOR in the first class case.
    add_entity(s, 64, 1, "HERO_08", "PLAY", "HERO");
    add_entity(s, 66, 2, "HERO_01", "PLAY", "HERO");
    return s;
}

class Finalize : public ::testing::Test {
protected:
    void SetUp() override { testing::install_test_cards(); }
    void TearDown() override { card_data::reset_card_data_store_for_test(); }
    // Held for the whole test, so every finalize_match call in it sees the same time.
    ScopedTestClock clock{kNowMs};
};

TEST_F(Finalize, BuildsOneRecordPerGame) {
    GameState s = ended_game();
    s.player_rank = "Gold 5";
    finalize_match(s);
    ASSERT_TRUE(s.pending_match);
    ASSERT_TRUE(s.match_finalized);
    const MatchRecord r = *s.pending_match;
    // With no log path, the id joins the log time with its colons removed and the turn: 21:34:55
    // at turn 14 gives m_213455_14.
    EXPECT_EQ(r.id, "m_213455_14");
    EXPECT_FALSE(r.legacy_id) << "no log path, so the short id is the id";
    EXPECT_EQ(r.format, "FT_STANDARD");
    EXPECT_EQ(r.match_type, "GT_RANKED");
    EXPECT_EQ(r.player_class, "MAGE");
    EXPECT_EQ(r.opponent_class, "WARRIOR");
    EXPECT_EQ(r.result, "WON");
    EXPECT_EQ(r.turns, 14u);
    // 1765432100999 ms truncated to seconds.
    EXPECT_EQ(r.created_at, 1765432100u);
    EXPECT_EQ(r.player_rank, "Gold 5");
    EXPECT_FALSE(r.synced || r.telemetry_id || r.deck_complete);
    EXPECT_EQ(r.telemetry_version, 0u);

    // Later end-of-game lines find the record built and change nothing.
    s.pending_match.reset();
    // A changed turn would give a different id, so an empty pending_match shows that the call
    // returned early because match_finalized was already set.
    s.turn = 15;
    finalize_match(s);
    EXPECT_FALSE(s.pending_match);

    // Without a result, or with local_player 0, nothing is built and match_finalized stays false.
    GameState no_result = ended_game();
    no_result.result.reset();
    finalize_match(no_result);
    GameState no_player = ended_game();
    no_player.local_player = 0;
    finalize_match(no_player);
    EXPECT_FALSE(no_result.pending_match || no_result.match_finalized);
    EXPECT_FALSE(no_player.pending_match || no_player.match_finalized);
}

TEST_F(Finalize, IdsFromTheLogPathOrTheClock) {
    GameState s = ended_game();
    s.log_path = "/logs/Hearthstone_2026_12_12_20_00_00/Power.log";
    s.game_start_time = "21:02:11.1234567";
    finalize_match(s);
    ASSERT_TRUE(s.pending_match);
    // With a log path and a game start time, the id is the SHA-256 hex of the path, the start time
    // and 1 joined by bars; "m_" plus 64 hex digits makes 66 characters, and the time-and-turn
    // form moves to legacy_id.
    EXPECT_EQ(s.pending_match->id, "m_" + sha256_hex(s.log_path + "|21:02:11.1234567|1"));
    EXPECT_EQ(s.pending_match->id.size(), 66u);
    EXPECT_EQ(s.pending_match->legacy_id, "m_213455_14");

    // A log path alone is not enough: with no start time and no log time, the id falls back to the
    // clock seconds and the turn, m_1765432100_14, with no legacy_id. An empty format reads as
    // FT_UNKNOWN, while an empty game type stays empty.
    GameState no_start = ended_game();
    no_start.log_path = "/logs/Power.log";
    no_start.last_log_time.clear();
    no_start.format.clear();
    no_start.game_type.clear();
    finalize_match(no_start);
    ASSERT_TRUE(no_start.pending_match);
    EXPECT_EQ(no_start.pending_match->id, "m_1765432100_14");
    EXPECT_FALSE(no_start.pending_match->legacy_id);
    EXPECT_EQ(no_start.pending_match->format, "FT_UNKNOWN");
    EXPECT_EQ(no_start.pending_match->match_type, "");
}

TEST_F(Finalize, ClassesFallBackThroughTagsAndHeroPowers) {
    struct Case {
        const char* name;
        void (*setup)(GameState&);
        const char* local;
        const char* opponent;
    };
    // Each case edits ended_game to reach one fallback: the hero's card id, the hero's CLASS tag,
    // the player entity's CLASS tag when the hero's tag is 12, the side's hero power when no hero
    // is in play, and UNKNOWN when nothing is left.
    const Case cases[] = {
        {"hero card ids", [](GameState&) {}, "MAGE", "WARRIOR"},
        {"unknown hero card, CLASS tag of the hero",
         [](GameState& s) {
             Entity& hero = entity_mut(s, 64);
             hero.card_id = "AV_205";
             hero.tags["CLASS"] = 7;
         },
         "ROGUE", "WARRIOR"},
        {"CLASS 12 goes on to the player entity",
         [](GameState& s) {
             Entity& hero = entity_mut(s, 64);
             hero.card_id = "AV_205";
             hero.tags["CLASS"] = 12;
             s.players[1] = Player{1, "me", 2};
             // Entity 2 is a PLAYER entity owned by player 1, and its CLASS tag 14 is the source
             // of the expected DEMONHUNTER.
             add_entity(s, 2, 1, "", "PLAY", "PLAYER").tags["CLASS"] = 14;
         },
         "DEMONHUNTER", "WARRIOR"},
        {"no hero in play: the side's hero power",
         [](GameState& s) {
             // Removing the opponent's hero leaves only the hero power HERO_02bp to name that
             // side's class.
             s.entities.erase(66);
             add_entity(s, 70, 2, "HERO_02bp", "PLAY", "HERO_POWER");
         },
         "MAGE", "SHAMAN"},
        {"nothing known", [](GameState& s) { s.entities.clear(); }, "UNKNOWN", "UNKNOWN"},
        {"lower-case hero id with a suffix", [](GameState& s) { entity_mut(s, 66).card_id = "hero_02c"; },
         "MAGE", "SHAMAN"},
        {"alternative id", [](GameState& s) { entity_mut(s, 66).card_id = "CS2_017"; }, "MAGE", "DRUID"},
        {"demon hunter before hunter", [](GameState& s) { entity_mut(s, 66).card_id = "HERO_10"; }, "MAGE",
         "DEMONHUNTER"},
        {"death knight", [](GameState& s) { entity_mut(s, 66).card_id = "HERO_11"; }, "MAGE", "DEATHKNIGHT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameState s = ended_game();
        c.setup(s);
        finalize_match(s);
        ASSERT_TRUE(s.pending_match);
        EXPECT_EQ(s.pending_match->player_class, c.local);
        EXPECT_EQ(s.pending_match->opponent_class, c.opponent);
    }
}

TEST_F(Finalize, DeckCardsFromTheKnownDeckOrTheStartingDeck) {
    GameState known = ended_game();
    known.known_deck_cards = {
        {"CS2_029", 2}, {"THE_COIN", 1}, {"HERO_08", 1}, {"GAME_005", 1}, {"EX1_277", 0}};
    known.known_deck_name = "冰法";
    finalize_match(known);
    ASSERT_TRUE(known.pending_match);
    const MatchRecord& r = *known.pending_match;
    // THE_COIN, the hero card HERO_08, GAME_005 and the zero-count EX1_277 are all dropped. The
    // one remaining entry takes its name, English name, cost and rarity from the installed card
    // data.
    ASSERT_EQ(r.deck_cards.size(), 1u);
    EXPECT_EQ(r.deck_cards[0], (MatchDeckCard{"CS2_029", "火球术", "Fireball", 4, "Common", 2}));
    EXPECT_TRUE(r.deck_complete);
    EXPECT_EQ(r.deck_name, "冰法");

    // Only entities of controller 1 that carry a card id count, so 13, 40 and 41 are skipped and
    // the three CS2_029 copies merge into one entry with count 3.
    GameState starting = ended_game();
    starting.starting_deck_entities = {{10, {1, "CS2_029"}}, {11, {1, "CS2_029"}}, {12, {1, "CS2_029"}},
                                       {13, {1, ""}},        {40, {2, "CS2_029"}}, {41, {2, "EX1_277"}},
                                       {14, {1, "ZZZ_999"}}, {15, {1, "AAA_1"}}};
    starting.card_names["ZZZ_999"] = "缓存名";
    starting.card_costs["ZZZ_999"] = 3;
    // Cleared first, so the check below sees only this call's request.
    card_data::card_data_refresh_requested().store(false);
    finalize_match(starting);
    ASSERT_TRUE(starting.pending_match);
    const auto& cards = starting.pending_match->deck_cards;
    ASSERT_EQ(cards.size(), 3u);
    // Entries come out sorted by card id. AAA_1 is known nowhere, so its id stands as its name,
    // with cost 0 and rarity COMMON; ZZZ_999 instead takes its name and cost from the state's own
    // caches.
    EXPECT_EQ(cards[0], (MatchDeckCard{"AAA_1", "AAA_1", std::nullopt, 0, "COMMON", 1}));
    EXPECT_EQ(cards[1].card_id, "CS2_029");
    EXPECT_EQ(cards[1].count, 3);
    EXPECT_EQ(cards[2], (MatchDeckCard{"ZZZ_999", "缓存名", std::nullopt, 3, "COMMON", 1}));
    // A deck rebuilt from the starting entities is not marked complete.
    EXPECT_FALSE(starting.pending_match->deck_complete);
    EXPECT_TRUE(card_data::card_data_refresh_requested().load())
        << "a card the data lacks asks for a refresh";
    card_data::card_data_refresh_requested().store(false);
}

TEST_F(Finalize, ADeckConflictLeavesTheDeckIncomplete) {
    GameState s = ended_game();
    s.known_deck_cards = {{"CS2_029", 1}};
    s.starting_deck_entities = {{10, {1, "CS2_029"}}, {11, {1, "CS2_029"}}};
    add_entity(s, 10, 1, "CS2_029", "HAND");
    add_entity(s, 11, 1, "CS2_029", "DECK");
    // Copied while one copy is in HAND and one is still in DECK; one seen copy fits the single
    // CS2_029 that the known deck lists, so the deck stays complete.
    GameState one_seen = s;
    finalize_match(one_seen);
    EXPECT_TRUE(one_seen.pending_match->deck_complete);

    entity_mut(s, 11).zone = "GRAVEYARD";  // the second copy: more than the deck holds
    finalize_match(s);
    EXPECT_FALSE(s.pending_match->deck_complete);
}

TEST_F(Finalize, MulliganFromTheOfferOrTheOpeningHand) {
    GameState done = ended_game();
    done.mulligan_done = true;
    done.mulligan_offer = {{20, "CS2_029", std::nullopt, std::nullopt, std::nullopt, true},
                           {21, "EX1_277", std::nullopt, std::nullopt, std::nullopt, false}};
    finalize_match(done);
    // With mulligan_done set, the offer is recorded in offer order with its own kept flags.
    EXPECT_EQ(done.pending_match->mulligan_cards,
              (std::vector<MulliganRecordItem>{{"CS2_029", true}, {"EX1_277", false}}));

    GameState open = ended_game();
    open.starting_hand = {31, 32, 33, 99};  // 99 has no entity
    add_entity(open, 31, 1, "C", "HAND").zone_position = 3;
    add_entity(open, 32, 1, "A", "DECK").zone_position = 1;
    add_entity(open, 33, 1, "", "HAND").zone_position = 2;
    // Copied before finalizing, so the second case starts from the same unfinished state.
    GameState chosen = open;
    finalize_match(open);
    // Without a seen choice, cards are ordered by zone_position (32, 33, 31), entity 99 is
    // skipped, and a card counts as kept when it is still in HAND.
    EXPECT_EQ(open.pending_match->mulligan_cards,
              (std::vector<MulliganRecordItem>{{"A", false}, {"", true}, {"C", true}}));

    // Once the choice is seen, mulligan_kept alone decides: entity 32 is kept even though it sits
    // in the deck.
    chosen.mulligan_choice_seen = true;
    chosen.mulligan_kept = {32};
    finalize_match(chosen);
    EXPECT_EQ(chosen.pending_match->mulligan_cards,
              (std::vector<MulliganRecordItem>{{"A", true}, {"", false}, {"C", false}}));
}

// A real game followed live and the same lines replayed later from the same
// Power.log give the same id, so the store merges them.
TEST_F(Finalize, ReplayOfTheSameLogGivesTheSameId) {
    const std::string text =
        tarnwick::testing::read_text(tarnwick::testing::fixture_log("hstd-174258-casual-wild-win.power.log"));
    // Replays the whole log under the given clock and then rebuilds the record from the final
    // state.
    auto record_of = [&](int64_t clock_ms) {
        ScopedTestClock at(clock_ms);
        tarnwick::testing::Replay replay;
        replay.state.log_path = "/logs/Hearthstone_2026_01_01/Power.log";
        tarnwick::testing::replay_text(replay, text);
        replay.state.match_finalized = false;  // build it here, whatever the parser's end hook did
        replay.state.pending_match.reset();
        finalize_match(replay.state);
        EXPECT_TRUE(replay.state.pending_match);
        return replay.state.pending_match.value_or(MatchRecord{});
    };
    MatchRecord live = record_of(kNowMs);
    // This run is a day later by the clock (86400000 ms), yet the ids match, so the id here does
    // not come from the clock.
    MatchRecord replayed = record_of(kNowMs + 86400000);
    EXPECT_EQ(live.id, replayed.id);
    EXPECT_EQ(live.legacy_id, replayed.legacy_id);
    EXPECT_EQ(live.id.size(), 66u);
    EXPECT_EQ(live.player_class, "PALADIN");
    EXPECT_EQ(live.opponent_class, "PRIEST");
    EXPECT_EQ(live.result, "WON");
    EXPECT_EQ(live.format, "FT_WILD");
    EXPECT_EQ(live.match_type, "GT_CASUAL");
    EXPECT_EQ(live.turns, 20u);
    EXPECT_FALSE(live.mulligan_cards.empty());
    EXPECT_FALSE(live.deck_cards.empty());
}

}  // namespace
}  // namespace tarnwick::tracker
