// The pack advisor on one-set catalogues of hand-made cards.
#include "pack_advisor/pack_advisor.hpp"

#include <gtest/gtest.h>

#include "collection/collection_fixtures.hpp"
#include "support/test_support.hpp"

namespace tarnwick::pack_advisor {
namespace {

using collection::Card;
using collection::Json;
using testing::meta;

// Builds one set, "TEST", of hand-made cards. By default it has two commons, two rares, epic E1 at
// cost 10 and legendary L1 at cost 8. With `single_common` it drops C2 and R2 and adds legendary
// L2 at cost 5, so the set then has one card of each of common and rare and two legendaries. The
// tests' preview-order checks rest on these costs.
card_db::CardMetaMap one_set(bool single_common = false) {
    card_db::CardMetaMap m;
    m["C1"] = meta("c1", "Common", "TEST");
    if (!single_common) m["C2"] = meta("c2", "Common", "TEST");
    m["R1"] = meta("r1", "Rare", "TEST");
    if (!single_common) m["R2"] = meta("r2", "Rare", "TEST");
    m["E1"] = meta("e1", "Epic", "TEST", 10);
    m["L1"] = meta("l1", "Legendary", "TEST", 8);
    if (single_common) m["L2"] = meta("l2", "Legendary", "TEST", 5);
    return m;
}

// Makes a collection card with only its id, name and normal copy count set; golden copies stay at
// the default.
Card owned(const std::string& id, uint32_t normal) {
    Card c;
    c.id = id;
    c.name = id;
    c.normal_count = normal;
    return c;
}

// Looks up a pack by `pack_id` in the named list of the reply with a linear scan. It throws if the
// pack is absent, so a missing pack fails the test and names the id instead of reading past the
// array.
const Json& pack(const Json& reply, const std::string& list, const std::string& id) {
    for (const Json& p : reply[list])
        if (p["pack_id"] == id) return p;
    throw std::runtime_error("no pack " + id);
}

// Points HOME at a temporary directory for each test, so the advisor reads nothing from a real
// user's data directory.
struct PackAdvisor : ::testing::Test {
    testing::TempDir home;
    testing::ScopedEnv env{"HOME", home.path().string()};
};

TEST_F(PackAdvisor, EverythingMissing) {
    testing::InstalledCardData data(one_set(), {{"TEST", "测试", "Test", 0, std::nullopt}});
    // The collection holds only "OTHER", which is not in the catalogue, so the collection is not
    // empty but owns no copy of the TEST set.
    Json reply = get_pack_advisor_data(std::vector<Card>{owned("OTHER", 1)});
    const Json& p = pack(reply, "standard_packs", "TEST");
    EXPECT_EQ(p["score"], 100.0);
    EXPECT_EQ(p["expected_new_cards"], 5.0);
    EXPECT_EQ(p["expected_dust_value"], 469.0);
    EXPECT_EQ(p["purchase_recommended"], true);
    // STANDARD and TEST tie; the first keeps the top badge.
    EXPECT_EQ(reply["standard_packs"][0]["badges"], Json::array({"综合首选"}));
    EXPECT_EQ(reply["wild_packs"][0]["badges_en"], Json::array({"Wild Top Pick"}));
    EXPECT_EQ(reply["best_standard_pack"]["pack_id"], "STANDARD");
    // The preview: legendary cost 8, epic cost 10, then the rest.
    EXPECT_EQ(p["missing_preview_cards"][0]["id"], "L1");
    EXPECT_EQ(p["missing_preview_cards"][1]["id"], "E1");

    // TITANS is expected among the wild packs even though the installed catalogue has only TEST
    // cards; with no TITANS cards the pack counts as complete, so it scores 0 and gives 0 new
    // cards.
    const Json& fixed = pack(reply, "wild_packs", "TITANS");
    EXPECT_EQ(fixed["score"], 0.0);
    EXPECT_EQ(fixed["expected_new_cards"], 0.0);
    EXPECT_EQ(fixed["expected_dust_value"], 94.0);
    EXPECT_EQ(fixed["recommendation_reason_en"],
              "This pack's collectible cards are complete. Save your gold.");
    EXPECT_EQ(fixed["badges"], Json::array({"蓝白已全齐", "不建议购买"}));
}

TEST_F(PackAdvisor, CommonsAndRaresOwned) {
    testing::InstalledCardData data(one_set(), {{"TEST", "测试", "Test", 0, std::nullopt}});
    // C2 is held three times, one more than the two a common needs. Every common and rare is then
    // complete, and only E1 and L1 are missing.
    Json reply = get_pack_advisor_data(
        std::vector<Card>{owned("C1", 2), owned("C2", 3), owned("R1", 2), owned("R2", 2)});
    const Json& p = pack(reply, "standard_packs", "TEST");
    EXPECT_EQ(p["score"], 26.0);
    EXPECT_EQ(p["expected_new_cards"], 0.3);
    EXPECT_EQ(p["expected_dust_value"], 253.0);
    EXPECT_EQ(p["badges"], Json::array({"蓝白已全齐", "不建议购买"}));
    EXPECT_EQ(p["recommendation_reason_en"],
              "Low collection gain. Save gold or craft the specific cards you need.");
    // With the set half complete, the test expects no standard pack at all to be named best.
    EXPECT_EQ(reply["best_standard_pack"], nullptr);
}

TEST_F(PackAdvisor, OnlyMissingCommonIsRecommendedWithoutTopBadge) {
    testing::InstalledCardData data(one_set(true), {{"TEST", "测试", "Test", 0, std::nullopt}});
    // Everything except common C1 is owned in full, so the only gap is C1's two copies. This
    // matches the reason text's "2 commons, 0 rares" and the 2.0 expected new cards.
    Json reply = get_pack_advisor_data(
        std::vector<Card>{owned("R1", 2), owned("E1", 2), owned("L1", 1), owned("L2", 1)});
    const Json& p = pack(reply, "standard_packs", "TEST");
    EXPECT_EQ(p["score"], 29.0);
    EXPECT_EQ(p["expected_new_cards"], 2.0);
    EXPECT_EQ(p["expected_dust_value"], 164.0);
    EXPECT_EQ(p["purchase_recommended"], true);
    EXPECT_EQ(p["badges"], Json::array());
    EXPECT_EQ(p["recommendation_reason"],
              "尚缺 2 张普通、0 张稀有卡。按不假设重复保护的模型，平均新增约 2.0 张/包。");
    EXPECT_EQ(reply["best_standard_pack"]["pack_id"], "STANDARD");
}

TEST_F(PackAdvisor, PreviewOrder) {
    testing::InstalledCardData data(one_set(true), {{"TEST", "测试", "Test", 0, std::nullopt}});
    // Owning C1 and R1 in full leaves L1 (cost 8), L2 (cost 5) and E1 (cost 10) missing. The
    // preview lists the legendaries first by falling cost and then the epic, and E1 lacks both of
    // its copies.
    Json reply = get_pack_advisor_data(std::vector<Card>{owned("C1", 2), owned("R1", 2)});
    const Json& preview = pack(reply, "standard_packs", "TEST")["missing_preview_cards"];
    ASSERT_EQ(preview.size(), 3u);
    EXPECT_EQ(preview[0]["id"], "L1");
    EXPECT_EQ(preview[1]["id"], "L2");
    EXPECT_EQ(preview[2]["id"], "E1");
    EXPECT_EQ(preview[2]["missing_copies"], 2);
}

// A catalogue row for a set that the Wild pack names already (here TITANS,
// rotated out of Standard): the Wild pack holds the same cards as the TITANS
// pack, each counted once, so every figure of the two packs agrees.
TEST_F(PackAdvisor, WildPackCountsASetItNamesTwiceOnce) {
    card_db::CardMetaMap titans;
    titans["TTN_C1"] = meta("c1", "Common", "TITANS");
    titans["TTN_R1"] = meta("r1", "Rare", "TITANS");
    titans["TTN_L1"] = meta("l1", "Legendary", "TITANS", 8);
    testing::InstalledCardData data(titans, {{"TITANS", "泰坦诸神", "TITANS", 0, uint64_t{1}}});
    Json reply = get_pack_advisor_data(std::vector<Card>{owned("TTN_R1", 1)});

    const Json& wild = pack(reply, "wild_packs", "WILD");
    // The sets list names TITANS twice, but every total below counts the set once. Two common
    // copies come from the single common, and 1 of 2 rare copies is owned, giving the 0.5
    // completion rate. The preview holds the common, the rare's missing copy and the legendary.
    ASSERT_EQ(std::count(wild["sets"].begin(), wild["sets"].end(), "TITANS"), 2);
    EXPECT_EQ(wild["commons"]["total"], 2);
    EXPECT_EQ(wild["rares"]["total"], 2);
    EXPECT_EQ(wild["rares"]["owned"], 1);
    EXPECT_EQ(wild["rares"]["completion_rate"], 0.5);
    EXPECT_EQ(wild["legendaries"]["total"], 1);
    EXPECT_EQ(wild["missing_preview_cards"].size(), 3u);

    const Json& fixed = pack(reply, "wild_packs", "TITANS");
    // Each figure that depends on the cards is compared. The pack id and the sets list are left
    // out because they differ between the two packs by design.
    for (const char* key : {"commons", "rares", "epics", "legendaries", "expected_new_cards",
                            "expected_dust_value", "overall_completion_rate", "score", "purchase_recommended",
                            "recommendation_reason_en", "missing_preview_cards"}) {
        EXPECT_EQ(wild[key], fixed[key]) << key;
    }
}

}  // namespace
}  // namespace tarnwick::pack_advisor
