/*
 * Tests the card-data store. current_card_data serves the cached download from
 * card_data_cache.json when it reads and checks out, and otherwise the built-in data with revision
 * "bundled". The store fills on first read and keeps its state until
 * reset_card_data_store_for_test, so cases that change the cache reset it first. Lookups, the
 * expansion list and is_standard_set read the state in force. A swap through replace_card_data
 * leaves a state a reader already holds untouched.
 */
#include "card_data/store.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/data_dir.hpp"
#include "card_data/card_data_fixtures.hpp"
#include "card_db/builtin.hpp"
#include "support/test_support.hpp"

namespace tarnwick::card_data {
namespace {

using namespace tarnwick::testing;

class CardDataStore : public ::testing::Test {
protected:
    // Reset on both sides, so no test sees a state filled by another.
    void SetUp() override { reset_card_data_store_for_test(); }
    void TearDown() override { reset_card_data_store_for_test(); }

    std::filesystem::path cache_path() { return data_dir() / "card_data_cache.json"; }

    // Writes the cache in the format read_cached_data reads, as a download would leave it.
    void write_cache(const std::string& revision, const std::string& base_url, const std::string& body) {
        write_text(cache_path(), write_cached_data(CachedData{revision, base_url, body}));
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
};

TEST_F(CardDataStore, WithoutACacheTheBuiltInDataServes) {
    auto state = current_card_data();
    EXPECT_EQ(state->revision, "bundled");
    EXPECT_EQ(state->build, "bundled");
    // The built-in base address is the storage base followed by tarnwick/card-data/.
    EXPECT_TRUE(state->base_url.ends_with("/tarnwick/card-data/"));
    EXPECT_TRUE(state->images.empty());
    EXPECT_FALSE(state->nerfs.has_value());
    EXPECT_EQ(list_expansions(), builtin_expansions());
    // With no cache, list_expansions returns the nine built-in catalogue rows.
    EXPECT_EQ(builtin_expansions().size(), 9u);
    EXPECT_EQ(state->metadata->size(), card_db::parse_builtin_metadata().size());
    auto fireball = lookup_card("CS2_029");
    ASSERT_TRUE(fireball.has_value());
    EXPECT_EQ(fireball->english_name, "Fireball");
}

// The built-in data's images and the index are on the object storage, whose
// address TARNWICK_STORAGE_BASE replaces like every other service address.
TEST_F(CardDataStore, TheStorageAddressReachesTheBuiltInDataAndTheIndex) {
    {
        // The card-data path is appended directly after the base's own trailing slash.
        ScopedEnv storage{"TARNWICK_STORAGE_BASE", "http://127.0.0.1:9/store/"};
        EXPECT_EQ(current_card_data()->base_url, "http://127.0.0.1:9/store/tarnwick/card-data/");
        EXPECT_EQ(default_index_url(), "http://127.0.0.1:9/store/tarnwick/card-data/latest.json");
    }
    // With the variable unset, the default storage base is used.
    ScopedEnv storage{"TARNWICK_STORAGE_BASE", std::nullopt};
    EXPECT_EQ(default_index_url(), "https://storage.tarnwick.app/tarnwick/card-data/latest.json");
}

// The revision is the body's digest, and a loopback http base is accepted. Three records are
// enough to put the cache in force.
TEST_F(CardDataStore, AValidCacheIsInForceEvenWithFewRecords) {
    std::string body = card_data_body(3, "cached-build");
    write_cache(sha256_hex(body), "http://127.0.0.1:9/data/", body);
    auto state = current_card_data();
    EXPECT_EQ(state->revision, sha256_hex(body));
    EXPECT_EQ(state->build, "cached-build");
    EXPECT_EQ(state->base_url, "http://127.0.0.1:9/data/");
    EXPECT_EQ(state->metadata->size(), 3u);
    ASSERT_TRUE(lookup_card("CARD_1").has_value());
    EXPECT_EQ(lookup_card("CARD_1")->english_name, "Card 1");
    // Lookups are exact: a lower-case id or an empty id finds nothing.
    EXPECT_FALSE(lookup_card("card_1").has_value());
    EXPECT_FALSE(lookup_card("").has_value());
}

TEST_F(CardDataStore, ABadCacheIsIgnoredInFavourOfTheBuiltInData) {
    std::string body = card_data_body(3);
    std::string upper = sha256_hex(body);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string edited = body;
    // Changes one letter of the body and keeps the old revision, so the digest no longer matches.
    edited[edited.find("Card 1")] = 'K';
    struct Case {
        const char* name;
        std::string text;
    };
    // A file base address and a remote http base are refused, while the loopback http base above
    // is accepted.
    const Case cases[] = {
        {"body edited by hand", write_cached_data({sha256_hex(body), "https://x.example/d/", edited})},
        {"upper-case revision", write_cached_data({upper, "https://x.example/d/", body})},
        {"not JSON", "{"},
        {"byte-order mark",
         "\xEF\xBB\xBF" + write_cached_data({sha256_hex(body), "https://x.example/d/", body})},
        {"file base address", write_cached_data({sha256_hex(body), "file:///etc/", body})},
        {"remote plain http", write_cached_data({sha256_hex(body), "http://x.example/d/", body})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset so each case fills the store from its own file.
        reset_card_data_store_for_test();
        write_text(cache_path(), c.text);
        // The built-in data serves, and the bad file is not removed or rewritten.
        EXPECT_EQ(current_card_data()->revision, "bundled");
        // The bad file is left as it was.
        EXPECT_EQ(read_text(cache_path()), c.text);
    }
}

// The first reader fills the store under its fill lock: a FIFO or a link to
// /dev/zero in the cache's place must neither block it (and every reader
// after it) nor throw out of it; the built-in data serves instead.
TEST_F(CardDataStore, ACacheThatIsNoRegularFileServesTheBuiltInData) {
    {
        // Served without blocking, since the FIFO never delivers any data.
        HostileFifo fifo(cache_path());
        EXPECT_EQ(current_card_data()->revision, "bundled");
    }
    std::filesystem::remove(cache_path());
    reset_card_data_store_for_test();
    // A link to /dev/zero would never end if read; it too gives the built-in data, and the link is
    // left in place.
    link_to_dev_zero(cache_path());
    EXPECT_EQ(current_card_data()->revision, "bundled");
    EXPECT_TRUE(std::filesystem::is_symlink(cache_path()));
}

// The built-in rows decide standard at the test clock. CATACLYSM turns standard exactly at
// 1773766800, one second after 1773766799, as ISLAND_VACATION stops being so.
// ESCAPEFROM_VIOLET_HOLD and TITANS swap the same way at 1783443600. Set names are matched
// exactly, so "core" fails.
TEST_F(CardDataStore, StandardFollowsTheCatalogueAndTheClock) {
    struct Case {
        int64_t now;
        const char* set;
        bool standard;
    };
    const Case cases[] = {
        {1773766799, "WHIZBANGS_WORKSHOP", true},
        {1773766799, "SPACE", true},
        {1773766799, "CATACLYSM", false},
        {1773766800, "CATACLYSM", true},
        {1773766800, "ISLAND_VACATION", false},
        {1783443599, "ESCAPEFROM_VIOLET_HOLD", false},
        {1783443600, "ESCAPEFROM_VIOLET_HOLD", true},
        {1783443600, "TITANS", false},
        {0, "CORE", true},
        {-5000, "WHIZBANGS_WORKSHOP", true},
        {1783443600, "core", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " at " + std::to_string(c.now));
        // The case times are in seconds, and the test clock takes milliseconds.
        ScopedTestClock clock(c.now * 1000);
        EXPECT_EQ(is_standard_set(c.set), c.standard);
    }
}

// A downloaded catalogue replaces the built-in rows rather than adding to them. With its single
// row "core", both "core" and "CORE" are standard, while CATACLYSM, no longer listed, is not.
TEST_F(CardDataStore, ADownloadedCatalogueReplacesTheBuiltInRows) {
    nlohmann::ordered_json extra{
        {"expansions", nlohmann::ordered_json::array(
                           {{{"set", "core"}, {"name", "c"}, {"name_en", "c"}, {"release", 0}}})}};
    std::string body = card_data_body(2, "b", extra);
    auto data = parse_card_data(body, sha256_hex(body));
    ASSERT_TRUE(data.ok()) << data.error();
    install_card_data_for_test(std::make_shared<const CardDataState>(
        state_from_card_data(std::move(*data), sha256_hex(body), "https://x/")));
    // The same second at which CATACLYSM was standard under the built-in rows, so its absence
    // alone explains the false result.
    ScopedTestClock clock(1773766800LL * 1000);
    ASSERT_EQ(list_expansions().size(), 1u);
    EXPECT_TRUE(is_standard_set("core"));
    EXPECT_TRUE(is_standard_set("CORE"));
    EXPECT_FALSE(is_standard_set("CATACLYSM"));
}

// held keeps the old state alive and unchanged after replace_card_data installs a new one; new
// readers see five records.
TEST_F(CardDataStore, AReaderKeepsItsStateAcrossASwap) {
    install_card_data_for_test(state_with_records(2));
    auto held = current_card_data();
    ASSERT_TRUE(replace_card_data(state_with_records(5)).ok());
    EXPECT_EQ(held->metadata->size(), 2u);
    EXPECT_EQ(current_card_data()->metadata->size(), 5u);
    EXPECT_TRUE(lookup_card("CARD_4").has_value());
}

}  // namespace
}  // namespace tarnwick::card_data
