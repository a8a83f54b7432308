// The uncraftable-card list: membership through the sets and the card
// records' flags, the start-up load, and the sync against a real loopback
// server.
#include "collection/uncraftable.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/digest.hpp"
#include "card_data/loopback_server.hpp"
#include "collection/collection_fixtures.hpp"
#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"

namespace tarnwick::collection {
namespace {

using testing::ConsoleCapture;
using testing::InstalledCardData;
using testing::LoopbackServer;
using testing::meta;
using testing::Reply;

// One card for each flag, plus PLAIN with none. They are all in the same set and rarity, so only
// the flags differ.
card_db::CardMetaMap flagged() {
    card_db::CardMetaMap m;
    m["FREE"] = meta("f", "Common", "X");
    m["FREE"].free = true;
    m["HC"] = meta("c", "Common", "X");
    m["HC"].never_craftable = true;
    m["HN"] = meta("n", "Common", "X");
    m["HN"].normal_uncraftable = true;
    m["HG"] = meta("g", "Common", "X");
    m["HG"].golden_uncraftable = true;
    m["PLAIN"] = meta("p", "Common", "X");
    return m;
}

// Ids are matched exactly, so "listed" is not in the set. Free and never-craftable cards are
// uncraftable in both forms. Each one-sided flag affects only its own form. Unknown ids are
// uncraftable in neither.
TEST(Uncraftable, SetsAndCardFlags) {
    InstalledCardData data(flagged());
    replace_uncraftable_dataset({"LISTED"}, {"GOLD_ONLY"});
    struct Case {
        const char* id;
        bool normal, golden;
    };
    const Case cases[] = {{"LISTED", true, false}, {"listed", false, false}, {"GOLD_ONLY", false, true},
                          {"FREE", true, true},    {"HC", true, true},       {"HN", true, false},
                          {"HG", false, true},     {"PLAIN", false, false},  {"NOWHERE", false, false}};
    // The view that loops over a collection answers as the single tests do.
    const UncraftableView view = uncraftable_view();
    // Each case is checked through both the single-card functions and the view.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(is_normal_uncraftable(c.id), c.normal);
        EXPECT_EQ(is_golden_uncraftable(c.id), c.golden);
        EXPECT_EQ(view.normal(c.id), c.normal);
        EXPECT_EQ(view.golden(c.id), c.golden);
    }
}

// A view taken after the sets or the card data were replaced answers by the
// new ones; a view already taken keeps its answers.
TEST(Uncraftable, ViewsFollowNewSetsAndCardData) {
    InstalledCardData data(flagged());
    replace_uncraftable_dataset({"LISTED"}, {});
    const UncraftableView before = uncraftable_view();
    // LISTED moves to the golden set, and PLAIN joins the normal set.
    replace_uncraftable_dataset({"PLAIN"}, {"LISTED"});
    const UncraftableView after = uncraftable_view();
    EXPECT_TRUE(before.normal("LISTED"));
    EXPECT_FALSE(after.normal("LISTED"));
    EXPECT_TRUE(after.golden("LISTED"));
    EXPECT_TRUE(after.normal("PLAIN"));
    // HN is still answered from its card flag, whatever the sets hold.
    EXPECT_TRUE(after.normal("HN"));

    card_db::CardMetaMap fewer = flagged();
    fewer.erase("HN");
    fewer["PLAIN"].golden_uncraftable = true;
    auto state = std::make_shared<card_data::CardDataState>();
    state->revision = "fewer";
    state->metadata = std::make_shared<const card_db::CardMetaMap>(std::move(fewer));
    // New card data drops HN and flags PLAIN's golden copy.
    card_data::install_card_data_for_test(state);
    const UncraftableView newer = uncraftable_view();
    EXPECT_FALSE(newer.normal("HN"));
    EXPECT_TRUE(newer.golden("PLAIN"));
    // The view taken earlier still answers from the card data it was taken with.
    EXPECT_TRUE(after.normal("HN"));
}

TEST(Uncraftable, ReaderFormsAndBuiltInList) {
    // A pair of arrays reads as the normal and golden lists. The duplicate "A" is kept, so the
    // normal list has 2 entries.
    auto lists = read_uncraftable_json(R"([["A","A"],["B"]])");
    ASSERT_TRUE(lists.ok()) << lists.error();
    EXPECT_EQ(lists->normal.size(), 2u);
    // A repeated key and a string in place of a list are both refused.
    EXPECT_FALSE(read_uncraftable_json(R"({"normal_uncraftable":[],"normal_uncraftable":[]})").ok());
    EXPECT_FALSE(read_uncraftable_json(R"({"golden_uncraftable":"A"})").ok());
    auto builtin = read_uncraftable_json(builtin_uncraftable_json());
    ASSERT_TRUE(builtin.ok()) << builtin.error();
    EXPECT_GT(builtin->normal.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(builtin->golden.begin(), builtin->golden.end()));
}

struct SyncTest : ::testing::Test {
    testing::TempDir home;
    testing::ScopedEnv env{"HOME", home.path().string()};
    InstalledCardData data{{}};
    LoopbackServer server;
    ConsoleCapture console;
    std::string base() { return server.url(""); }
    void serve_md5(Reply reply) {
        server.serve("/tarnwick/metadata/uncraftable_cards.json.md5", std::move(reply));
    }
    void serve_json(std::string body) {
        server.serve("/tarnwick/metadata/uncraftable_cards.json", Reply{200, body, ""});
    }
    // True when the sync has saved neither the dataset nor its MD5.
    bool no_files() {
        return !std::filesystem::exists(uncraftable_cache_path()) &&
               !std::filesystem::exists(uncraftable_md5_path());
    }
};

// 404 and 500 replies each log one line and return false, not an error. No file is written for
// either.
TEST_F(SyncTest, StatusAnswersChangeNothing) {
    serve_md5(Reply{404, "", ""});
    EXPECT_EQ(sync_uncraftable_dataset(base()).value(), false);
    EXPECT_EQ(
        console.count(
            "[UncraftableSync] Remote metadata not deployed to R2 yet; using built-in offline dataset."),
        1u);
    serve_md5(Reply{500, "", ""});
    EXPECT_EQ(sync_uncraftable_dataset(base()).value(), false);
    EXPECT_EQ(console.count("[UncraftableSync] Remote MD5 returned status: 500 Internal Server Error"), 1u);
    const std::string local = md5_hex(builtin_uncraftable_json());
    std::string upper = local;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The remote MD5 is matched with case ignored and surrounding whitespace trimmed. Here it
    // equals the built-in dataset's MD5, so there is nothing to fetch.
    serve_md5(Reply{200, " " + upper + "\n", ""});
    EXPECT_EQ(sync_uncraftable_dataset(base()).value(), false);
    EXPECT_EQ(
        console.count("[UncraftableSync] Local dataset is already up-to-date with R2 (MD5: " + local + ")"),
        1u);
    EXPECT_TRUE(no_files());
}

TEST_F(SyncTest, NewDatasetIsSavedAndApplied) {
    // A UTF-8 byte order mark leads the body, and NEW_1 appears twice. The MD5 covers the body as
    // sent, byte order mark included.
    const std::string body =
        "\xEF\xBB\xBF{\"normal_uncraftable\":[\"NEW_1\",\"NEW_1\"],\"golden_uncraftable\":[]}";
    serve_md5(Reply{200, md5_hex(body), ""});
    serve_json(body);
    EXPECT_FALSE(is_normal_uncraftable("NEW_1"));
    auto result = sync_uncraftable_dataset(base());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(*result);
    // The body is saved byte for byte, byte order mark included.
    EXPECT_EQ(testing::read_text(uncraftable_cache_path()), body);
    EXPECT_EQ(testing::read_text(uncraftable_md5_path()), md5_hex(body));
    EXPECT_TRUE(is_normal_uncraftable("NEW_1"));
    // Both copies of NEW_1 are counted in the logged total.
    EXPECT_EQ(console.count("[UncraftableSync] Hot-update applied successfully! 2 normals, 0 goldens (MD5: " +
                            md5_hex(body) + ")"),
              1u);
    // The next launch loads the saved file.
    reset_uncraftable_dataset_for_test();
    EXPECT_TRUE(is_normal_uncraftable("NEW_1"));
}

TEST_F(SyncTest, BadDownloadsAreRefused) {
    serve_md5(Reply{200, md5_hex("something else"), ""});
    serve_json(R"({"normal_uncraftable":["X"]})");
    auto mismatch = sync_uncraftable_dataset(base());
    ASSERT_FALSE(mismatch.ok());
    // The error reports the served MD5 first, then the MD5 of the body actually received.
    EXPECT_EQ(mismatch.error(), "MD5 mismatch: expected " + md5_hex("something else") + ", got " +
                                    md5_hex(R"({"normal_uncraftable":["X"]})"));
    const std::string empty = R"({"normal_uncraftable":[],"golden_uncraftable":[]})";
    serve_md5(Reply{200, md5_hex(empty), ""});
    serve_json(empty);
    // A dataset with both lists empty is refused before anything is saved.
    EXPECT_EQ(sync_uncraftable_dataset(base()).error(), "Downloaded dataset contains no cards");
    EXPECT_TRUE(no_files());
}

TEST_F(SyncTest, ClosedPortFailsWithinTheTimeOut) {
    auto start = std::chrono::steady_clock::now();
    // Nothing listens on port 9. The failed fetch returns false, not an error, within 6 seconds,
    // and logs one line.
    EXPECT_EQ(sync_uncraftable_dataset("http://127.0.0.1:9").value(), false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    auto lines = console.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].text.starts_with("[UncraftableSync] Unable to fetch remote MD5 (offline or timeout): "));
    EXPECT_TRUE(no_files());
}

}  // namespace
}  // namespace tarnwick::collection
