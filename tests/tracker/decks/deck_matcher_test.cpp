// The deck matcher's choice and its run against stand-in sources, and the
// watcher's schedule of matcher starts with a stand-in that records them.
#include "tracker/decks/deck_matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "card_data/store.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"
#include "tracker/decks/decks_log.hpp"
#include "tracker/decks/matcher_schedule.hpp"
#include "tracker/snapshot/snapshot_fixtures.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleCapture;

// Installs three test cards and then sets each one's class, so the matcher's class checks have
// something to compare. TearDown resets the store so later tests do not see these cards.
class DeckMatcher : public ::testing::Test {
protected:
    void SetUp() override {
        testing::TestCard mage{"MAGE_CARD", "法师卡", "Mage Card", 1, "Common", "SPELL"};
        testing::TestCard neutral{"NEUTRAL_CARD", "中立卡", "Neutral Card", 2, "Common", "MINION"};
        testing::TestCard priest{"PRIEST_CARD", "牧师卡", "Priest Card", 3, "Common", "SPELL"};
        testing::install_test_cards({mage, neutral, priest});
        // The test cards carry no class; give them one.
        auto data = std::make_shared<card_data::CardDataState>(*card_data::current_card_data());
        auto metadata = std::make_shared<card_data::CardMetadata>(*data->metadata);
        (*metadata)["MAGE_CARD"].card_class = "Mage";
        (*metadata)["NEUTRAL_CARD"].card_class = "Neutral";
        (*metadata)["PRIEST_CARD"].card_class = "Priest";
        data->metadata = metadata;
        card_data::install_card_data_for_test(data);
    }
    void TearDown() override { card_data::reset_card_data_store_for_test(); }
};

// With copies 2 the deck holds 2 MAGE_CARD + 28 NEUTRAL_CARD = 30 cards; with copies 1 it holds
// 29.
ActiveDeck deck(std::string id, int32_t copies, bool selected = false,
                std::optional<std::string> hero = "HERO_08") {
    return ActiveDeck{
        std::move(id), "Deck", std::move(hero), selected, {{"MAGE_CARD", copies}, {"NEUTRAL_CARD", 28}}};
}

TEST_F(DeckMatcher, PicksTheOneFittingDeck) {
    // Two decks that fit equally well give no pick, and the selected flag breaks such a tie.
    EXPECT_EQ(pick_matching_deck({deck("a", 2), deck("b", 2)}, "HERO_08", {}), std::nullopt) << "a tie";
    EXPECT_EQ(pick_matching_deck({deck("a", 2), deck("b", 2, true)}, "HERO_08", {})->id, "b");
    // Two entries with the same id count as one deck, not as a tie.
    EXPECT_EQ(pick_matching_deck({deck("a", 2), deck("a", 2)}, "HERO_08", {})->id, "a")
        << "one deck listed twice";
    EXPECT_EQ(pick_matching_deck({deck("a", 2)}, "HERO_09", {}), std::nullopt) << "another class";
    EXPECT_EQ(pick_matching_deck({deck("a", 2)}, "", {})->id, "a") << "no hero: no class filter";
    // Two MAGE_CARD have been seen, so deck a, which holds one, is dropped and b is the only fit.
    EXPECT_EQ(pick_matching_deck({deck("a", 1), deck("b", 2)}, "MAGE", {"MAGE_CARD", "MAGE_CARD"})->id, "b")
        << "a card seen more often than a deck holds it drops that deck";
    EXPECT_EQ(pick_matching_deck({deck("short", 1)}, "HERO_08", {})->id, "short")
        << "29 cards, but the only one";

    // Decks without a hero are judged by the classes set in SetUp: a deck of neutral cards fits,
    // and the priest deck does not.
    ActiveDeck neutral_only{"n", "Neutral", std::nullopt, false, {{"NEUTRAL_CARD", 30}}};
    ActiveDeck priest_cards{"p", "Priest", std::nullopt, false, {{"PRIEST_CARD", 30}}};
    EXPECT_EQ(pick_matching_deck({neutral_only, priest_cards}, "HERO_08a", {})->id, "n")
        << "a deck of neutral cards has no class and fits; a priest deck does not";
}

// A running match for the matcher: shared game state for player 1 with HERO_08 placed, plus a busy
// flag that starts set, as if a matcher had just been started. Each run must clear the flag again.
struct Match {
    std::shared_ptr<SharedGameState> game = std::make_shared<SharedGameState>();
    SharedFlag busy = std::make_shared<std::atomic<bool>>(true);

    Match(std::string game_type = "GT_RANKED") {
        game->state = testing::match_state(1);
        game->state.game_type = std::move(game_type);
        testing::put(game->state, 64, 1, "HERO_08", "PLAY", "HERO");
    }
    // The job carries the state's current match_generation along with the shared state and busy
    // flag that run_deck_matcher updates.
    DeckMatchJob job() {
        DeckMatchJob j;
        j.hero_card_id = "HERO_08";
        j.game_type = game->state.game_type;
        j.tracker_state = game;
        j.deck_matcher_busy = busy;
        j.match_generation = game->state.match_generation;
        j.player = 1;
        return j;
    }
};

TEST_F(DeckMatcher, SourcesInOrderAndTheCacheLine) {
    ConsoleCapture console;
    Match match;
    std::vector<std::string> events;
    DeckSources sources;
    // Decks.log and the helper find nothing, so the cache is the source left, and its one deck is
    // taken.
    sources.decks_log = [](const std::string&, const std::string&) { return std::nullopt; };
    sources.helper_decks = [](const std::string&) { return std::nullopt; };
    sources.cached_decks = [] { return std::vector<ActiveDeck>{deck("cached", 2)}; };
    sources.emit = [&](std::string_view event, shell::JsonText payload) {
        events.emplace_back(event);
        EXPECT_EQ(nlohmann::ordered_json::parse(payload.text)["deck_name"], "Deck");
    };
    run_deck_matcher(match.job(), sources);
    // "with 2 cards" counts the deck's two card entries, MAGE_CARD and NEUTRAL_CARD, not its 30
    // copies.
    EXPECT_EQ(console.count("[DeckMatcher] Cache deck matched: 'Deck' with 2 cards"), 1u);
    EXPECT_EQ(events, std::vector<std::string>{"hs-tracker-update"});
    EXPECT_EQ(match.game->state.known_deck_id, "cached");
    EXPECT_EQ(match.game->state.known_deck_cards.at("NEUTRAL_CARD"), 28);
    // card_names receives the first name string given to the test card in SetUp.
    EXPECT_EQ(match.game->state.card_names.at("MAGE_CARD"), "法师卡");
    EXPECT_FALSE(match.busy->load());

    // The same deck again while it is known and consistent: no write, no event.
    match.busy->store(true);
    // The busy flag is cleared even when the run changes nothing.
    run_deck_matcher(match.job(), sources);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(match.busy->load());
}

TEST_F(DeckMatcher, ArenaNeverFallsBackToTheCache) {
    // In an arena game neither Decks.log nor the cache is asked, and with an empty helper the deck
    // stays unknown.
    Match match("GT_ARENA");
    bool asked_log = false, asked_cache = false;
    DeckSources sources;
    sources.decks_log = [&](const std::string&, const std::string&) {
        asked_log = true;
        return std::optional<ActiveDeck>();
    };
    sources.helper_decks = [](const std::string&) { return std::nullopt; };
    sources.cached_decks = [&] {
        asked_cache = true;
        return std::vector<ActiveDeck>{deck("cached", 2)};
    };
    run_deck_matcher(match.job(), sources);
    EXPECT_FALSE(asked_log);
    EXPECT_FALSE(asked_cache);
    EXPECT_FALSE(match.game->state.known_deck_id);
    EXPECT_FALSE(match.busy->load());
}

TEST_F(DeckMatcher, ResultAfterANewGameIsIgnored) {
    Match match;
    int events = 0;
    DeckSources sources;
    // The helper answers only after the next game has begun.
    sources.helper_decks = [&](const std::string&) {
        std::unique_lock lock(match.game->lock);
        reset_for_new_game(match.game->state);
        // The new game keeps the same local player, so only the change of game can make the late
        // result be dropped.
        match.game->state.local_player = 1;
        return std::optional(std::vector<ActiveDeck>{deck("late", 2)});
    };
    sources.emit = [&](std::string_view, const shell::JsonText&) { ++events; };
    run_deck_matcher(match.job(), sources);
    EXPECT_FALSE(match.game->state.known_deck_id);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(match.busy->load());
}

// The player's collection cache as the deck matcher's third source, read from
// a real file under a temporary HOME.
struct CollectionCache {
    testing::TempDir home;
    testing::ScopedEnv env{"HOME", home.path().string()};
    std::filesystem::path dir = home.path() / "Library" / "Application Support" / "com.tarnwick.app";
    std::filesystem::path file = dir / "collection_cache.json";

    CollectionCache() { std::filesystem::create_directories(dir); }
    // Sorted because directory_iterator gives no fixed order, so two listings can be compared
    // directly.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DeckMatcher, CollectionCacheDecksBecomeCandidates) {
    CollectionCache cache;
    // Deck 11 has main_deck_card_ids, deck 12 lacks the field and deck 13 has it as null.
    testing::write_text(cache.file, R"({"updated_at": 1700000000, "cards": [], "decks": [
        {"id": "11", "name": "Big Mage", "card_ids": ["MAGE_CARD"],
         "main_deck_card_ids": ["NEUTRAL_CARD", "MAGE_CARD", "NEUTRAL_CARD", "MAGE_CARD", "NEUTRAL_CARD"]},
        {"id": "12", "name": "Old file", "card_ids": ["MAGE_CARD"]},
        {"id": "13", "name": "Null list", "card_ids": [], "main_deck_card_ids": null}]})");
    auto candidates = collection_cache_candidates();
    ASSERT_TRUE(candidates);
    ASSERT_EQ(candidates->size(), 1u) << "decks without a main-deck list are skipped";
    const ActiveDeck& mage = (*candidates)[0];
    EXPECT_EQ(mage.id, "11");
    EXPECT_EQ(mage.name, "Big Mage");
    EXPECT_FALSE(mage.hero);
    EXPECT_FALSE(mage.is_selected);
    // Counts come from main_deck_card_ids, not card_ids: NEUTRAL_CARD appears 3 times and
    // MAGE_CARD twice, listed in first-seen order.
    EXPECT_EQ(mage.cards, (std::vector<ActiveDeckCard>{{"NEUTRAL_CARD", 3}, {"MAGE_CARD", 2}}));

    // The program's own sources find it when neither Decks.log nor the helper
    // has a deck (no Decks.log beside the log path, no helper here).
    ConsoleCapture console;
    Match match;
    DeckSources sources;
    // The real Decks.log reader is used, and with no Decks.log beside the given Power.log it finds
    // nothing.
    sources.decks_log = [](const std::string& log_path, const std::string& start) {
        return read_decks_log(log_path, start);
    };
    sources.cached_decks = collection_cache_candidates;
    DeckMatchJob job = match.job();
    job.log_path = (cache.home.path() / "Power.log").string();
    job.game_start_time = "10:00:00";
    // Both seen cards are in Big Mage, so the deck still fits.
    job.seen_cards = {"MAGE_CARD", "NEUTRAL_CARD"};
    run_deck_matcher(job, sources);
    EXPECT_EQ(console.count("[DeckMatcher] Cache deck matched: 'Big Mage' with 2 cards"), 1u);
    EXPECT_EQ(match.game->state.known_deck_name, "Big Mage");
    EXPECT_EQ(match.game->state.known_deck_cards.at("NEUTRAL_CARD"), 3);
}

TEST_F(DeckMatcher, MissingOrDamagedCollectionCacheGivesNoCandidatesAndIsKept) {
    // Each case damages the file differently: missing, cut off, not JSON, decks of the wrong type,
    // a card id that is a number, and an empty file.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"no file", std::nullopt},
        {"cut short", R"({"updated_at": 1, "cards": [], "decks": [{"id": "1", "na)"},
        {"not JSON", "not a collection {"},
        {"decks of the wrong type", R"({"updated_at": 1, "cards": [], "decks": "all of them"})"},
        {"a deck card of the wrong type",
         R"({"updated_at": 1, "cards": [], "decks": [{"id": "1", "name": "x",)"
         R"( "card_ids": [], "main_deck_card_ids": [7]}]})"},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        CollectionCache cache;
        if (text) testing::write_text(cache.file, *text);
        const auto before = cache.listing();
        EXPECT_EQ(collection_cache_candidates(), std::nullopt);
        EXPECT_EQ(cache.listing(), before) << "reading creates, moves and removes nothing";
        if (text) {
            EXPECT_EQ(testing::read_text(cache.file), *text) << "the stored bytes are untouched";
        }

        // With nothing else to go on the matcher leaves the deck unknown.
        Match match;
        DeckSources sources;
        sources.cached_decks = collection_cache_candidates;
        run_deck_matcher(match.job(), sources);
        EXPECT_FALSE(match.game->state.known_deck_id);
        EXPECT_FALSE(match.busy->load());
    }
}

// Drives schedule_deck_matcher with a clock that the test advances. The busy flag starts clear so
// the first tick can start a matcher, and each start records its time and clears the flag again.
struct ScheduleRun {
    Match match;
    MatcherSchedule schedule;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    ScheduleRun() { match.busy->store(false); }
    // One changed tick at `now`; a started matcher ends at once.
    void tick() {
        schedule_deck_matcher(schedule, match.game, match.busy, now, [&](DeckMatchJob job) {
            starts.push_back(now);
            job.deck_matcher_busy->store(false);
        });
    }
};

TEST_F(DeckMatcher, ScheduleSpacesStartsAndCapsThem) {
    ScheduleRun run;
    // 600 ticks 100 ms apart cover 60 s. At one start per 1.5 s that would allow 40 starts, but
    // the cap stops them at 30, which span 29 × 1.5 = 43.5 s.
    for (int i = 0; i < 600; ++i, run.now += 100ms) run.tick();
    ASSERT_EQ(run.starts.size(), 30u) << "30 timed starts, then only on newly seen cards";
    for (size_t i = 1; i < run.starts.size(); ++i) EXPECT_EQ(run.starts[i] - run.starts[i - 1], 1500ms);

    // A newly seen deck card allows a start 0.8 s after the previous one.
    run.now = run.starts.back() + 800ms;
    testing::put(run.match.game->state, 70, 1, "MAGE_CARD", "HAND", "SPELL");
    run.tick();
    EXPECT_EQ(run.starts.size(), 31u);

    // Outside a match every counter resets.
    run.match.game->state.in_match = false;
    run.tick();
    // Leaving the match sets matcher_starts back to 0.
    EXPECT_EQ(run.schedule.matcher_starts, 0u);
}

TEST_F(DeckMatcher, ConflictRetriesPrintTheirNumberUpToSix) {
    ConsoleCapture console;
    ScheduleRun run;
    testing::put(run.match.game->state, 70, 1, "PRIEST_CARD", "HAND", "SPELL");
    // A seen PRIEST_CARD that the known deck, holding only MAGE_CARD, does not contain is a
    // conflict.
    run.match.game->state.known_deck_cards = {{"MAGE_CARD", 2}};
    for (int i = 0; i < 200; ++i, run.now += 100ms) run.tick();
    // 200 ticks cover 20 s, but only six retries start, each printing its number out of six.
    EXPECT_EQ(run.starts.size(), 6u);
    EXPECT_EQ(console.count("[Tracker] Deck conflict detected! Attempting auto-correction (retry #1/6)..."),
              1u);
    EXPECT_EQ(console.count("[Tracker] Deck conflict detected! Attempting auto-correction (retry #6/6)..."),
              1u);
    // Conflict retries do not add to matcher_starts.
    EXPECT_EQ(run.schedule.matcher_starts, 0u);

    run.match.game->state.local_player = 0;
    run.match.game->state.known_deck_cards.clear();
    run.now += 10s;
    // Ten seconds later, with the conflict cleared, the tick still starts nothing while
    // local_player is 0.
    run.tick();
    EXPECT_EQ(run.starts.size(), 6u) << "nothing starts while the local player is unknown";
}

}  // namespace
}  // namespace tarnwick::tracker
