// The scan bodies on a game reader over an in-memory document: the active
// deck list's branches, the observation's evaluation rules and the identity
// retries of the collection scan.
#include "scanner/scans.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "scanner/documents.hpp"
#include "scanner/game_reader.hpp"

namespace scanner {
namespace {

using namespace std::chrono_literals;

// Builds a saved deck of type 1 and format type 2 unless told otherwise, with hero HERO_08 and two
// cards; the second card's count of 0 is what the tests below expect to read back as 1.
MirrorDeck deck(int64_t id, std::string name, int64_t type = 1, int64_t format_type = 2) {
    MirrorDeck d;
    d.id = id;
    d.name = std::move(name);
    d.hero = "HERO_08";
    d.type = type;
    d.format_type = format_type;
    d.cards = {{"CS2_029", 2, 0, 0}, {"CS2_032", 0, 0, 0}};
    return d;
}

// Each test gets a fresh document and a reader over it; the constructor marks the document
// attached, since a detached reader lists nothing.
struct Fixture {
    GameMemorySource source;
    GameReader reader{&source};
    // Dereferences the source's document and casts away its const, so a test can change what the
    // same reader sees between calls.
    GameMemory& memory() { return const_cast<GameMemory&>(*source.memory); }
    Fixture() { memory().attached = true; }
};

// Flattens items to their ids in order, with "*" appended to the selected one, so one vector
// comparison checks order and selection at once, as in {"1001*", "1002"}.
std::vector<std::string> ids_of(const std::vector<ActiveDeckItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id + (item.is_selected ? "*" : ""));
    return ids;
}

TEST(ActiveDecks, BranchTable) {
    struct Case {
        std::string match_type;
        std::optional<int64_t> game_type;
        std::optional<int64_t> selected;
        std::vector<std::string> expected;  // ids, "*" marks the selected one
    };
    const Case cases[] = {
        // Arena by match type (any "ARENA" inside) or game type; the arena deck becomes the selection.
        {"GT_UNDERGROUND_ARENA", std::nullopt, 1001, {"3003*"}},
        {"GT_ARENA_PLAYER_VS_AI", std::nullopt, std::nullopt, {"3003*"}},
        {"", 5, 1001, {"3003*"}},
        // "arena" in lower case is no arena: the full list, edited and arena decks once each.
        {"arena", std::nullopt, 1001, {"1001*", "1002", "1003", "2002", "3003"}},
        {"GT_RANKED", 5, 1002, {"1001", "1002*", "1003", "2002", "3003"}},
        // Brawl: by match type or game type 16-22; only a brawl-type deck is listed.
        {"GT_TB_1P_VS_AI", std::nullopt, std::nullopt, {}},
        {"GT_TAVERNBRAWL", std::nullopt, 1003, {"1003*"}},
        {"GT_FSG_BRAWL", std::nullopt, 1001, {}},
        {"", 16, 1003, {"1003*"}},
    };
    // Every row starts from the same document, with saved decks 1001 to 1003, edited deck 2002 and
    // arena deck 3003; only match type, game type and selection vary, and an absent game type
    // traces as -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.match_type + " / " + std::to_string(c.game_type.value_or(-1)));
        Fixture f;
        // Deck 1003 alone has type 6, the brawl type, so the brawl rows list it only when it is
        // the selection; with no selection, or a non-brawl selection such as 1001, they list
        // nothing.
        f.memory().decks = {deck(1001, "Mage"), deck(1002, ""), deck(1003, "Brawl", 6)};
        f.memory().edited_deck = deck(2002, "Edited");
        f.memory().arena_deck = MirrorArenaDeck{deck(3003, "Arena")};
        f.memory().game_type = c.game_type;
        f.memory().selected_deck = c.selected;
        EXPECT_EQ(ids_of(extractActiveDecks(f.reader, c.match_type)), c.expected);
    }
}

TEST(ActiveDecks, ListsSavedEditedAndArenaDecksOnceAndNamesEmptyNames) {
    Fixture f;
    f.memory().decks = {deck(1001, "Mage"), deck(1002, "")};
    f.memory().edited_deck = deck(1002, "Edited copy");
    f.memory().arena_deck = MirrorArenaDeck{deck(1001, "Arena copy")};
    // Only the deck picker's selection is set here, and it alone marks 1002 as selected.
    f.memory().deck_picker_selected_deck = 1002;
    auto items = extractActiveDecks(f.reader, "GT_RANKED");
    ASSERT_EQ(items.size(), 2u);
    // The edited 1002 and the arena 1001 repeat saved ids and are left out; the saved 1002 is kept
    // over "Edited copy", and its empty name becomes "Deck".
    EXPECT_EQ(items[1].name, "Deck");
    EXPECT_TRUE(items[1].is_selected);
    // Counts of 1 or less stand as 1; cards are not merged.
    ASSERT_EQ(items[0].cards.size(), 2u);
    EXPECT_EQ(items[0].cards[0].count, 2);
    EXPECT_EQ(items[0].cards[1].count, 1);
    // rfind at position 0 is a prefix test: the encoding starts with deck 1001 and writes its id
    // as a string.
    EXPECT_EQ(encode(items).rfind(R"([{"id":"1001","name":"Mage","hero":"HERO_08","is_selected":false,)", 0),
              0u);
}

TEST(ActiveDecks, BrawlTakesTheFiltersFirstDeckEvenWithAnotherId) {
    Fixture f;
    f.memory().decks = {deck(1003, "Saved brawl", 6)};
    // emplace creates the filter map; the entry under the selected id 1003 holds a deck with id
    // 4004 and type 5.
    f.memory().decks_filtered.emplace();
    (*f.memory().decks_filtered)[1003] = {deck(4004, "Filtered", 5)};
    f.memory().selected_deck = 1003;
    // 4004 is listed although neither its id nor its type matches the saved brawl deck.
    EXPECT_EQ(ids_of(extractActiveDecks(f.reader, "GT_TAVERNBRAWL")), std::vector<std::string>{"4004"});
}

TEST(ActiveDecks, ArenaRecordWithoutADeckListsNothing) {
    Fixture f;
    // A default arena record has no deck, so even an arena match type yields an empty list.
    f.memory().arena_deck = MirrorArenaDeck{};
    EXPECT_TRUE(extractActiveDecks(f.reader, "GT_ARENA").empty());
}

TEST(ActiveDecks, DetachedReaderListsNothing) {
    Fixture f;
    f.memory().decks = {deck(1001, "Mage")};
    f.memory().attached = false;
    // Detaching after filling the decks shows that the attached flag alone decides; the empty
    // result encodes as "[]".
    EXPECT_EQ(encode(extractActiveDecks(f.reader, "")), "[]");
}

// ---------------------------------------------------------------------------
// Observation

struct Observer {
    Fixture f;
    ObservationState state;
    // A simulated clock: each tick moves it forward by the given step, so the half-second rule is
    // tested without sleeping.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    GameObservation tick(std::chrono::milliseconds after = 0ms) {
        now += after;
        // The true argument is the focus flag that the encoding shows as game_focused.
        return observeTick(f.reader, state, true, now);
    }
};

TEST(Observation, DeckSelectionTakesThePageBoxAndThePickersFormat) {
    Observer o;
    o.f.memory().decks = {deck(1001, "Mage"), deck(1002, "Wild", 1, 1)};
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{8, false};
    // The box whose first flag is true wins, so 1001 is observed although the picker state names
    // 1002.
    o.f.memory().deck_picker_decks_on_page = std::vector<MirrorDeckBoxVisual>{{false, 1002}, {true, 1001}};
    // The picker state's second value 1 yields WILD, though deck 1001 has format type 2.
    o.f.memory().deck_picker_state = MirrorDeckPickerState{1002, 1};
    // The big-card state becomes hover: card id, zone position 3, zone size 7 and the in-hand
    // flag.
    o.f.memory().big_card_state = MirrorBigCardState{"CS2_029", 3, 7, true};
    auto seen = o.tick();
    EXPECT_EQ(seen.scene_mode, 8);
    EXPECT_EQ(seen.format, "WILD");
    ASSERT_TRUE(seen.selected_deck);
    EXPECT_EQ(seen.selected_deck->id, "1001");
    EXPECT_TRUE(seen.selected_deck->is_selected);
    EXPECT_EQ(
        encode(seen),
        R"({"scene_mode":8,"game_focused":true,"format":"WILD","selected_deck":{"id":"1001","name":"Mage",)"
        R"("hero":"HERO_08","is_selected":true,"cards":[{"id":"CS2_029","count":2},{"id":"CS2_032","count":1}]},)"
        R"("hover":{"card_id":"CS2_029","zone_position":3,"zone_size":7,"is_hand":true}})");
}

TEST(Observation, EvaluatesAtMostEveryHalfSecondButReadsHoverEveryTick) {
    Observer o;
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{4, false};
    EXPECT_EQ(o.tick().scene_mode, 4);
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{2, false};
    o.f.memory().big_card_state = MirrorBigCardState{"EX1_001", 1, 4, false};
    // 100 ms after the first evaluation the old scene 4 is still returned, while hover already
    // shows the new card.
    auto soon = o.tick(100ms);
    EXPECT_EQ(soon.scene_mode, 4);
    ASSERT_TRUE(soon.hover);
    EXPECT_EQ(soon.hover->card_id, "EX1_001");
    // 500 ms after the first evaluation the interval has passed and scene 2 is read.
    EXPECT_EQ(o.tick(400ms).scene_mode, 2);
}

TEST(Observation, SameSelectionIsNotReadAgainAndArenaDeckCarriesIntoTheSelection) {
    Observer o;
    o.f.memory().decks = {deck(1001, "Mage")};
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{7, false};
    // The same id on the next tick counts as the same selection, so its deck is not read again.
    o.f.memory().selected_deck = 1001;
    ASSERT_TRUE(o.tick().selected_deck);
    // The saved deck changes, the selection does not: the old deck stays.
    o.f.memory().decks = {deck(1001, "Renamed")};
    EXPECT_EQ(o.tick(500ms).selected_deck->name, "Mage");

    // Arena, then a deck selection where nothing gives an id.
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{10, false};
    // Format type 1 on the arena deck gives WILD, and its empty name is not replaced by "Deck" as
    // the active list would replace it.
    o.f.memory().arena_deck = MirrorArenaDeck{deck(3003, "", 1, 1)};
    auto arena = o.tick(500ms);
    EXPECT_EQ(arena.selected_deck->id, "3003");
    EXPECT_EQ(arena.selected_deck->name, "");  // an observed deck keeps its empty name
    EXPECT_EQ(arena.format, "WILD");
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{8, false};
    o.f.memory().selected_deck.reset();
    // With no selected id, no boxes on the page and no picker state, the arena deck 3003 carries
    // over as the selection.
    auto picker = o.tick(500ms);
    ASSERT_TRUE(picker.selected_deck);
    EXPECT_EQ(picker.selected_deck->id, "3003");
    EXPECT_EQ(picker.format, "STANDARD");  // no picker state
}

TEST(Observation, BrawlSceneNeedsABrawlDeck) {
    Observer o;
    o.f.memory().decks = {deck(1001, "Constructed", 4, 1), deck(1003, "Brawl", 6, 1)};
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{14, false};
    o.f.memory().selected_deck = 1001;
    // Deck 1001 has type 4, not the brawl type 6, so scene 14 observes no deck and the format
    // stays STANDARD even though its format type is 1.
    auto plain = o.tick();
    EXPECT_FALSE(plain.selected_deck);
    EXPECT_EQ(plain.format, "STANDARD");
    o.f.memory().selected_deck = 1003;
    auto brawl = o.tick(500ms);
    ASSERT_TRUE(brawl.selected_deck);
    EXPECT_EQ(brawl.format, "WILD");
    // Transitioning clears the deck; no scene at all reads as scene 0.
    o.f.memory().scene_mgr_state = MirrorSceneMgrState{14, true};
    EXPECT_FALSE(o.tick(500ms).selected_deck);
    o.f.memory().scene_mgr_state.reset();
    // Absent members are left out of the encoding rather than written as null.
    EXPECT_EQ(encode(o.tick(500ms)), R"({"scene_mode":0,"game_focused":true,"format":"WILD"})");
}

// ---------------------------------------------------------------------------
// Collection scan

TEST(CollectionScan, BattleTagAloneStopsAtOnceAndNeitherWaitsThreeTimes) {
    Fixture f;
    f.memory().collection = std::vector<MirrorCard>{{"CS2_029", 1, 0, 0}};
    // With a battle tag present the scan returns after one read, well under 300 ms, and reports no
    // account id.
    f.memory().battle_tag = "Name#1234";
    auto start = std::chrono::steady_clock::now();
    auto tagged = scanCollection(f.reader);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(tagged.battle_tag, "Name#1234");
    EXPECT_FALSE(tagged.account_id);

    f.memory().battle_tag.reset();
    start = std::chrono::steady_clock::now();
    auto anonymous = scanCollection(f.reader);
    // Without a battle tag or account id the scan waits three times before giving up, taking at
    // least 900 ms, and then encodes neither member.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(encode(anonymous).find("battle_tag"), std::string::npos);
    EXPECT_EQ(encode(anonymous).find("account_id"), std::string::npos);
}

TEST(CollectionScan, DeckListsRepeatCountsAndAddSideboardCardsOnce) {
    Fixture f;
    MirrorDeck d = deck(1001, "");
    // The empty id is dropped, B's count of 0 still counts once, and A repeats twice.
    d.cards = {{"A", 2, 0, 0}, {"", 2, 0, 0}, {"B", 0, 0, 0}, {"C", 1, 0, 0}};
    // Sideboard cards join card_ids only if not yet there: C is already in the main deck, D from
    // two sideboards is added once, and the empty id is dropped.
    d.sideboards = {{"ETC_080", {{"C", 1, 0, 0}, {"D", 1, 0, 0}}},
                    {"ETC_090", {{"D", 1, 0, 0}, {"", 1, 0, 0}}}};
    f.memory().decks = {d};
    auto decks = extractDecks(f.reader);
    ASSERT_EQ(decks.size(), 1u);
    EXPECT_EQ(decks[0].name, "Deck");
    EXPECT_EQ(decks[0].main_deck_card_ids, (std::vector<std::string>{"A", "A", "B", "C"}));
    EXPECT_EQ(decks[0].card_ids, (std::vector<std::string>{"A", "A", "B", "C", "D"}));
}

}  // namespace
}  // namespace scanner
