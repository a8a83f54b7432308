// The collection model and cache: building a card from the card data, the
// cache's refresh on read, its writes, and the advisors' collection source.
#include "collection/model.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "card_data/lookup.hpp"
#include "collection/cache.hpp"
#include "collection/collection_fixtures.hpp"
#include "support/test_support.hpp"

namespace tarnwick::collection {
namespace {

using testing::InstalledCardData;
using testing::meta;

// One record per rule. STD_1 is in the only catalogued set. CORE_X is in CORE. FREE_1 is free.
// HN_1's normal copy is uncraftable. NOEN has an empty English name and rarity Mythic.
card_db::CardMetaMap records() {
    card_db::CardMetaMap m;
    m["STD_1"] = meta("Standard one", "Rare", "STANDARD_SET");
    m["CORE_X"] = meta("Core card", "Common", "CORE");
    m["FREE_1"] = meta("Free", "Epic", "WILD_SET");
    m["FREE_1"].free = true;
    m["HN_1"] = meta("Normal earned", "Legendary", "WILD_SET");
    m["HN_1"].normal_uncraftable = true;
    m["NOEN"] = meta("No English", "Mythic", "TITANS");
    m["NOEN"].english_name = "";
    return m;
}

std::vector<card_data::Expansion> catalogue() {
    return {{"STANDARD_SET", "标准", "Standard", 0, std::nullopt}};
}

// CORE_X and FREE_1 lose all counts. HN_1 keeps only its golden copy and stays craftable through
// it; with no golden copy it is not craftable. STD_1 owned 0/0 is not craftable. Unknown and empty
// ids keep their counts but are not craftable.
TEST(BuildCollectionCard, Table) {
    InstalledCardData data(records(), catalogue());
    struct Case {
        std::string id;
        uint32_t normal, golden;
        uint32_t want_normal, want_golden;
        bool craftable;
    };
    const Case cases[] = {
        {"STD_1", 2, 1, 2, 1, true},    {"CORE_X", 2, 1, 0, 0, false}, {"FREE_1", 2, 1, 0, 0, false},
        {"HN_1", 2, 1, 0, 1, true},     {"HN_1", 2, 0, 0, 0, false},   {"STD_1", 0, 0, 0, 0, false},
        {"UNKNOWN", 2, 1, 2, 1, false}, {"", 2, 1, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.normal) + "/" + std::to_string(c.golden));
        // Cleared before each case, so the check below sees only this build. Only "UNKNOWN" asks
        // for a refresh; the empty id does not.
        card_data::card_data_refresh_requested().store(false);
        Card card = build_collection_card(c.id, c.normal, c.golden);
        EXPECT_EQ(card.normal_count, c.want_normal);
        EXPECT_EQ(card.golden_count, c.want_golden);
        EXPECT_EQ(card.is_craftable, c.craftable);
        EXPECT_EQ(card_data::card_data_refresh_requested().load(), c.id == "UNKNOWN");
    }
    // An unknown card uses its id as its name, with null name_en, Common, cost 0, Neutral and
    // multiplier 1.0.
    Card placeholder = build_collection_card("UNKNOWN", 2, 1);
    EXPECT_EQ(
        card_json(placeholder).dump(),
        R"({"id":"UNKNOWN","name":"UNKNOWN","name_en":null,"rarity":"Common","cost":0,"card_class":"Neutral",)"
        R"("is_craftable":false,"is_in_current_standard":false,"normal_count":2,"golden_count":1,)"
        R"("refund_multiplier":1.0,"is_gift_card":false})");
    Card standard = build_collection_card("STD_1", 1, 0);
    EXPECT_TRUE(standard.is_in_current_standard);
    EXPECT_EQ(standard.name_en, "Standard one (en)");
    // NOEN's empty English name gives no name_en. The card counts as a gift card, and its rarity
    // Mythic reads as Common.
    Card gift = build_collection_card("NOEN", 1, 0);
    EXPECT_FALSE(gift.name_en);
    EXPECT_TRUE(gift.is_gift_card);
    EXPECT_EQ(gift.rarity, Rarity::Common);
}

// The array form gives 11 of the 12 fields, and the read still succeeds with is_gift_card false.
// Rarity is accepted in the form {"Epic":null}.
TEST(CardReader, FormsAndErrors) {
    auto read = decode_arg(Json::parse(R"(["A","a",null,{"Epic":null},3,"Mage",true,false,1,0,1.5])"),
                           std::type_identity<Card>{});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->rarity, Rarity::Epic);
    EXPECT_FLOAT_EQ(read->refund_multiplier, 1.5f);
    EXPECT_FALSE(read->is_gift_card);
    struct Case {
        const char* json;
        const char* error;
    };
    // Decoding rejects Mythic, unlike build_collection_card, which maps it to Common.
    const Case cases[] = {
        {R"({"id":"A","name":"a","rarity":"Rare","cost":1,"is_craftable":true,"is_in_current_standard":true,)"
         R"("normal_count":1,"golden_count":0,"refund_multiplier":1})",
         "missing field `card_class`"},
        {R"(["A","a"])", "invalid length 2, expected struct Card with 12 elements"},
        {R"("A")", "invalid type: string \"A\", expected struct Card"},
        {R"(["A","a",null,"Mythic",3,"Mage",true,false,1,0,1])",
         "unknown variant `Mythic`, expected one of `Common`, `Rare`, `Epic`, `Legendary`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto bad = decode_arg(Json::parse(c.json), std::type_identity<Card>{});
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error(), c.error);
    }
}

// HOME points into a temporary directory, so collection_cache_path() and every file written lands
// there. env is declared before data, so HOME is set before the card data is installed.
struct CacheTest : ::testing::Test {
    testing::TempDir home;
    testing::ScopedEnv env{"HOME", home.path().string()};
    InstalledCardData data{records(), catalogue()};
};

TEST_F(CacheTest, WriteNormalisesAndKeepsOldDecksAndReadRefreshes) {
    // With no file, nothing is cached. An empty given list also leaves the advisors with no
    // collection.
    EXPECT_EQ(get_cached_collection(), nullptr);
    EXPECT_FALSE(resolve_advisor_collection(std::vector<Card>{}).collection_available);

    // Every stored field differs from STD_1's record, so the checks below show which fields a read
    // rebuilds.
    Card stale{"STD_1", "old name", std::nullopt, Rarity::Common, 9, "Neutral", true, false,
               2,       1,          2.0f,         false};
    Card unknown{"GONE", "kept", std::nullopt, Rarity::Epic, 4, "Priest", true, true, 1, 0, 1.0f, false};
    Card freed = build_collection_card("HN_1", 0, 1);
    freed.normal_count = 2;  // as stored before its normal copy became uncraftable
    {
        // The clock is set in milliseconds. AdvisorDateFollowsTheFile reads the same value back as
        // 1'700'000'000, so updated_at is stored in seconds.
        ScopedTestClock clock(1'700'000'000'000);
        ASSERT_TRUE(
            write_collection_cache({stale, unknown, freed}, {Deck{"1", "Mage", {"STD_1"}, std::nullopt}})
                .ok());
    }
    ASSERT_TRUE(write_collection_cache({stale}, {}).ok());  // empty decks keep the file's
    auto cache = load_collection_cache();
    ASSERT_TRUE(cache);
    ASSERT_EQ(cache->decks.size(), 1u);
    EXPECT_EQ(cache->cards[0].name, "Standard one");  // rebuilt from the card data
    EXPECT_EQ(cache->cards[0].refund_multiplier, 1.0f);
    EXPECT_TRUE(cache->cards[0].is_in_current_standard);
    // The file is pretty-printed with a two-space indent, and updated_at is its first key.
    EXPECT_TRUE(testing::read_text(collection_cache_path()).starts_with("{\n  \"updated_at\": "));

    // An unknown id keeps its stored name, is not standard, and asks for a refresh. freed's normal
    // count of 2 is cut to 0 on read, because HN_1's normal copy is uncraftable.
    ASSERT_TRUE(write_collection_cache({stale, unknown, freed}, {}).ok());
    card_data::card_data_refresh_requested().store(false);
    cache = load_collection_cache();
    EXPECT_EQ(cache->cards[1].name, "kept");
    EXPECT_FALSE(cache->cards[1].is_in_current_standard);
    EXPECT_TRUE(card_data::card_data_refresh_requested().load());
    EXPECT_EQ(cache->cards[2].normal_count, 0u);
    EXPECT_EQ(cache->cards[2].golden_count, 1u);

    // A non-empty given list is used as it is, but the date still comes from the cache file.
    auto advisor = resolve_advisor_collection(std::vector<Card>{unknown});
    EXPECT_EQ(advisor.cards.size(), 1u);
    EXPECT_EQ(advisor.collection_updated_at, cache->updated_at);
}

TEST_F(CacheTest, UnreadableCacheIsKeptAsideAndReadsAsAbsent) {
    std::filesystem::create_directories(collection_cache_path().parent_path());
    // The file has no "decks" key, which makes it unreadable as a cache.
    testing::write_text(collection_cache_path(), R"({"updated_at":1,"cards":[]})");
    EXPECT_EQ(get_cached_collection(), nullptr);
    // Once this save has run, exactly one copy set aside under a corrupt- name exists, and the new
    // file reads back.
    ASSERT_TRUE(save_collection_snapshot({}, {}).ok());
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(collection_cache_path().parent_path()))
        kept += entry.path().filename().string().starts_with("collection_cache.json.corrupt-");
    EXPECT_EQ(kept, 1u);
    EXPECT_NE(get_cached_collection(), nullptr);
}

// The writer and the reader share one limit, counted on the text written: a
// snapshot over it is refused with its size and the saved one stays as it
// was; one exactly at it is written and reads back.
TEST_F(CacheTest, ASnapshotTheReaderWouldRefuseIsNotWritten) {
    // A fixed clock makes every save write the same updated_at, so only the names change the
    // file's size.
    ScopedTestClock clock(1'700'000'000'000);
    // Cards the card data does not know keep their stored names, so the
    // names' lengths set the file's size byte for byte. Many cards of some
    // tens of kilobytes each fill it the way a page's list would, without
    // one giant string copied at every step.
    constexpr size_t kCards = 1024;
    // Spreads extra_bytes over the names, with the remainder going to the last one. For example,
    // 2050 bytes gives each of the 1024 names 2 extra, and the last one 2 more. 'n' needs no
    // escaping, so each added byte adds exactly one byte to the file.
    auto cards_adding = [](size_t extra_bytes) {
        std::vector<Card> cards;
        for (size_t i = 0; i < kCards; ++i) {
            const size_t share = extra_bytes / kCards + (i + 1 == kCards ? extra_bytes % kCards : 0);
            cards.push_back(Card{"GONE", "x" + std::string(share, 'n'), std::nullopt, Rarity::Epic, 4,
                                 "Priest", true, true, 1, 0, 1.0f, false});
        }
        return cards;
    };
    // Names of just "x" measure the fixed size of a snapshot. room is what is left below the
    // limit.
    ASSERT_TRUE(save_collection_snapshot(cards_adding(0), {Deck{"1", "Mage", {"STD_1"}, std::nullopt}}).ok());
    const std::string saved = testing::read_text(collection_cache_path());
    const size_t room = kMaxCollectionCacheBytes - saved.size();

    auto over = save_collection_snapshot(cards_adding(room + 1), {});
    ASSERT_FALSE(over.ok());
    // 67108864 is 64 × 1024 × 1024.
    EXPECT_EQ(over.error(),
              "collection snapshot of " + std::to_string(kMaxCollectionCacheBytes + 1) +
                  " bytes is larger than the limit of 67108864 bytes; the saved collection is kept");
    EXPECT_EQ(testing::read_text(collection_cache_path()), saved);
    auto kept = load_collection_cache();
    ASSERT_TRUE(kept);
    // Still the first save's names.
    EXPECT_EQ(kept->cards.at(0).name, "x");

    // Exactly at the limit, the save is accepted. Its empty deck list keeps the one deck from the
    // first save.
    ASSERT_TRUE(save_collection_snapshot(cards_adding(room), {}).ok());
    EXPECT_EQ(std::filesystem::file_size(collection_cache_path()), kMaxCollectionCacheBytes);
    auto read_back = load_collection_cache();
    ASSERT_TRUE(read_back);
    ASSERT_EQ(read_back->cards.size(), kCards);
    // The last name is its "x" plus its share plus the remainder.
    EXPECT_EQ(read_back->cards.back().name.size(), 1 + room / kCards + room % kCards);
    EXPECT_EQ(read_back->decks.size(), 1u);  // the decks the small save wrote
}

// The advisors take the cache's date without reading the cache again while
// the file is unchanged; whatever changes the file, the date follows it.
TEST_F(CacheTest, AdvisorDateFollowsTheFile) {
    const std::vector<Card> given{build_collection_card("STD_1", 2, 0)};
    // Reads only the date, which comes from the file whenever one is present.
    const auto date = [&given] { return resolve_advisor_collection(given).collection_updated_at; };
    EXPECT_EQ(date(), std::nullopt);
    {
        ScopedTestClock clock(1'700'000'000'000);
        ASSERT_TRUE(write_collection_cache(given, {}).ok());
    }
    EXPECT_EQ(date(), 1'700'000'000u);
    // A second read, with the file unchanged, gives the same date.
    EXPECT_EQ(date(), 1'700'000'000u);
    // Writing the file outside the cache code still moves the date.
    testing::write_text(collection_cache_path(), R"({"updated_at":42,"cards":[],"decks":[]})");
    EXPECT_EQ(date(), 42u);
    testing::write_text(collection_cache_path(), R"({"updated_at":43,"cards":[]})");  // no decks: no cache
    EXPECT_EQ(date(), std::nullopt);
    testing::write_text(collection_cache_path(), R"({"updated_at":44,"cards":[],"decks":[]})");
    EXPECT_EQ(date(), 44u);
    // With the file gone there is no date. The given list still counts as an available collection.
    std::filesystem::remove(collection_cache_path());
    EXPECT_EQ(date(), std::nullopt);
    const auto advisor = resolve_advisor_collection(given);
    EXPECT_TRUE(advisor.collection_available);
    EXPECT_EQ(advisor.cards, given);
}

}  // namespace
}  // namespace tarnwick::collection
