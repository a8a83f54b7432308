// The refund radar on hand-made refund lists and collections, its sync
// against a real loopback server, and the locator with stand-in tools.
#include "refund_radar/radar.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "card_data/lookup.hpp"
#include "card_data/loopback_server.hpp"
#include "card_data/nerf_store.hpp"
#include "card_data/store.hpp"
#include "collection/collection_fixtures.hpp"
#include "collection/uncraftable.hpp"
#include "disenchant/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace tarnwick::refund_radar {
namespace {

using card_data::NerfedCardMeta;
using card_data::NerfManifest;
using card_data::NerfPatchInfo;
using testing::ScopedEnv;
using testing::StandInTools;
using testing::TempDir;

// The fixed "now" in seconds. The fixture's clock takes milliseconds, hence the ×1000 below, and
// every refund window's end is given relative to this value.
constexpr uint64_t kNow = 1'800'000'000;

// Makes a refund-list entry named "名"+id and id+" en", with the optional reason. The last field
// stays empty, and the patches dump shows it as reason_en null.
NerfedCardMeta meta(const std::string& id, const std::string& rarity,
                    std::optional<std::string> reason = {}) {
    return NerfedCardMeta{id, "名" + id, id + " en", rarity, std::move(reason), std::nullopt};
}

// Makes a refund window ending at `end` seconds. Its fixed texts "announced", "end" and "公告", with
// no English notice, are what the patches dump below expects.
NerfPatchInfo window(const std::string& patch, uint64_t end, std::vector<NerfedCardMeta> cards) {
    return NerfPatchInfo{patch, "announced", "end", end, "公告", std::nullopt, std::move(cards)};
}

// Makes a craftable Mage card with the given normal and golden counts and a cost, which the
// default sets to 1. The tests then switch it to a gift or non-craftable card as needed.
Card owned(const std::string& id, uint32_t normal, uint32_t golden, uint32_t cost = 1) {
    Card c;
    c.id = id;
    c.name = "卡" + id;
    c.name_en = "Card " + id;
    c.card_class = "Mage";
    c.cost = cost;
    c.is_craftable = true;
    c.normal_count = normal;
    c.golden_count = golden;
    return c;
}

// Finds the reply row with this card_id and throws if there is none, so a dropped card fails the
// test with its id.
const Json& row(const Json& reply, const std::string& id) {
    for (const Json& item : reply["items"])
        if (item["card_id"] == id) return item;
    throw std::runtime_error("no row " + id);
}

// Collects the row ids in reply order, which lets the tests check the sort.
std::vector<std::string> row_ids(const Json& reply) {
    std::vector<std::string> ids;
    for (const Json& item : reply["items"]) ids.push_back(item["card_id"]);
    return ids;
}

// Card data of a few records carrying the refund list, no uncraftable cards,
// a data directory without a cached collection, and a fixed clock.
class Radar : public ::testing::Test {
protected:
    // Clears the uncraftable list before each test and again in TearDown, so one test's list
    // cannot leak into the next.
    void SetUp() override { collection::reset_uncraftable_dataset_for_test(); }
    void TearDown() override {
        card_data::reset_card_data_store_for_test();
        card_data::reset_synced_nerf_manifest_for_test();
        collection::reset_uncraftable_dataset_for_test();
    }

    // Installs card data holding two records: L1 from CORE at cost 5 and R1 from OLD_SET at cost
    // 3. The different sets drive the is_in_current_standard checks. Any other card id has no
    // record.
    void install(std::optional<NerfManifest> list) {
        card_db::CardMetaMap records;
        records["L1"] = testing::meta("l1", "Legendary", "CORE", 5);
        records["R1"] = testing::meta("r1", "Rare", "OLD_SET", 3);
        auto state = std::make_shared<card_data::CardDataState>();
        state->revision = "test";
        state->metadata = std::make_shared<const card_db::CardMetaMap>(std::move(records));
        state->nerfs = std::move(list);
        card_data::install_card_data_for_test(state);
        collection::replace_uncraftable_dataset({}, {});
    }

    // Wraps windows as active refunds. last_updated becomes the reply's last_synced_at.
    static NerfManifest list_of(std::vector<NerfPatchInfo> windows) {
        NerfManifest m;
        m.version = "1";
        m.last_updated = "2026-10-08T00:00:00Z";
        m.active_refunds = std::move(windows);
        return m;
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedTestClock clock{static_cast<int64_t>(kNow) * 1000};
};

TEST_F(Radar, RowsCountOnlyCopiesThatCanBeDisenchantedAndSortOwnedFirst) {
    install(
        list_of({window("35.0", kNow + 1000,
                        {meta("L1", "Legendary", "太强"), meta("R1", "Rare"), meta("E1", "legendary"),
                         meta("G1", "Epic"), meta("U1", "Epic"), meta("N1", "Epic"), meta("X9", "Epic")})}));
    // U1 goes on the uncraftable list, and its golden copies still count, as the U1 checks show.
    collection::replace_uncraftable_dataset({"U1"}, {});
    Card gift = owned("G1", 2, 0, 9);
    gift.is_gift_card = true;
    Card not_craftable = owned("N1", 1, 1, 7);
    not_craftable.is_craftable = false;
    // Cleared here so the later check shows that the lookup of X9, which has no record, requested
    // a card-data refresh.
    card_data::card_data_refresh_requested().store(false);

    Json reply = get_nerf_radar_data(std::vector<Card>{owned("L1", 1, 1, 5), owned("R1", 3, 0, 3),
                                                       owned("E1", 1, 0, 4), gift, not_craftable,
                                                       owned("U1", 1, 2, 2)});

    const Json& legendary = row(reply, "L1");
    // One normal and one golden legendary: full refund 1600+3200=4800, standard 400+1600=2000, and
    // the bonus is the 2800 difference. The single normal is kept for play, so only the golden is
    // surplus: 3200 refund against 1600 standard.
    EXPECT_EQ(legendary["max_refund_dust"], 4800);
    EXPECT_EQ(legendary["max_standard_dust"], 2000);
    EXPECT_EQ(legendary["max_bonus_dust"], 2800);
    EXPECT_EQ(legendary["surplus_disenchant_normal"], 0);
    EXPECT_EQ(legendary["surplus_disenchant_golden"], 1);
    EXPECT_EQ(legendary["surplus_refund_dust"], 3200);
    EXPECT_EQ(legendary["surplus_standard_dust"], 1600);
    EXPECT_EQ(legendary["surplus_bonus_dust"], 1600);
    EXPECT_EQ(legendary["is_in_current_standard"], true);
    EXPECT_EQ(legendary["reason"], "太强");
    EXPECT_EQ(legendary["card_name"], "卡L1") << "the collection's name, not the list's";

    const Json& rare = row(reply, "R1");
    // Three rare normals with two kept leaves one surplus, worth 100 at refund against 20
    // standard. All three together give the 300 and 240 bonus in the totals.
    EXPECT_EQ(rare["surplus_disenchant_normal"], 1);
    EXPECT_EQ(rare["surplus_refund_dust"], 100);
    EXPECT_EQ(rare["surplus_standard_dust"], 20);
    EXPECT_EQ(rare["is_in_current_standard"], false);

    const Json& lower_case = row(reply, "E1");
    // The list's rarity "legendary" is lower case. The row shows Common and the common refund of
    // 40 (35 of it bonus), so the lower-case name is not matched as Legendary.
    EXPECT_EQ(lower_case["rarity"], "Common");
    EXPECT_EQ(lower_case["full_normal_dust"], 40);
    EXPECT_EQ(lower_case["max_refund_dust"], 40);

    for (const char* id : {"G1", "N1"}) {
        SCOPED_TRACE(id);
        // Gift copies and copies of a non-craftable card are reported as zero, so those rows count
        // as unowned.
        EXPECT_EQ(row(reply, id)["normal_count"], 0);
        EXPECT_EQ(row(reply, id)["golden_count"], 0);
    }
    const Json& uncraftable_normal = row(reply, "U1");
    // Only the normal copies of the uncraftable card are dropped; its two goldens count as
    // 2×1600=3200, of which 2400 is bonus over the standard 2×400.
    EXPECT_EQ(uncraftable_normal["normal_count"], 0);
    EXPECT_EQ(uncraftable_normal["golden_count"], 2);
    EXPECT_EQ(uncraftable_normal["max_refund_dust"], 3200);

    const Json& unknown = row(reply, "X9");
    EXPECT_EQ(unknown["card_name"], "X9");
    EXPECT_EQ(unknown["card_name_en"], nullptr);
    EXPECT_EQ(unknown["card_class"], "Neutral");
    EXPECT_EQ(unknown["cost"], 0);
    EXPECT_EQ(unknown["is_in_current_standard"], false);
    EXPECT_TRUE(card_data::card_data_refresh_requested().load());

    // Owned rows by dust, then the unowned by cost.
    EXPECT_EQ(row_ids(reply), (std::vector<std::string>{"L1", "U1", "R1", "E1", "G1", "N1", "X9"}));
    // Only the four rows with copies that can be disenchanted count as cards, and their copies are
    // summed.
    EXPECT_EQ(reply["total_cards_count"], 4);
    EXPECT_EQ(reply["total_copies_count"], 2 + 3 + 1 + 2);
    EXPECT_EQ(reply["total_max_dust"], 4800 + 300 + 40 + 3200);
    EXPECT_EQ(reply["total_max_bonus_dust"], 2800 + 240 + 35 + 2400);
    EXPECT_EQ(reply["total_surplus_dust"], 3200 + 100);
    EXPECT_EQ(reply["total_surplus_bonus_dust"], 1600 + 80);
    EXPECT_EQ(reply["collection_available"], true);

    std::vector<std::string> keys;
    for (const auto& [key, value] : legendary.items()) keys.push_back(key);
    // The whole key order of a row is fixed here, so adding, removing or reordering a field fails
    // this test.
    EXPECT_EQ(keys, (std::vector<std::string>{"card_id",
                                              "card_name",
                                              "card_name_en",
                                              "rarity",
                                              "cost",
                                              "card_class",
                                              "patch",
                                              "refund_end_timestamp",
                                              "is_in_current_standard",
                                              "reason",
                                              "reason_en",
                                              "normal_count",
                                              "golden_count",
                                              "max_disenchant_normal",
                                              "max_disenchant_golden",
                                              "max_refund_dust",
                                              "max_standard_dust",
                                              "max_bonus_dust",
                                              "surplus_disenchant_normal",
                                              "surplus_disenchant_golden",
                                              "surplus_refund_dust",
                                              "surplus_standard_dust",
                                              "surplus_bonus_dust",
                                              "full_normal_dust",
                                              "full_golden_dust",
                                              "base_normal_dust",
                                              "base_golden_dust"}));
}

TEST_F(Radar, TheLatestOpenWindowWinsAndClosedWindowsDropOut) {
    // "closed" ends exactly at now and is left out. A is in two open windows and takes the later
    // deadline. B's two windows end at the same time, and the first one listed wins.
    NerfManifest list = list_of({
        window("closed", kNow, {meta("C", "Epic")}),
        window("early", kNow + 1000, {meta("A", "Epic", "早")}),
        window("late", kNow + 2000, {meta("A", "Epic", "晚"), meta("B", "Epic", "first")}),
        window("late too", kNow + 2000, {meta("B", "Epic", "second")}),
    });
    card_data::NerfAnnouncement announced{
        "36.0", "soon", "https://example.org/n", "announced", {meta("D", "Rare")}};
    list.announcements.push_back(announced);
    install(list);

    Json reply = get_nerf_radar_data(std::vector<Card>{owned("A", 1, 0), owned("C", 2, 0)});
    EXPECT_EQ(row(reply, "A")["patch"], "late");
    EXPECT_EQ(row(reply, "A")["reason"], "晚");
    EXPECT_EQ(row(reply, "A")["refund_end_timestamp"], kNow + 2000);
    EXPECT_EQ(row(reply, "B")["patch"], "late") << "equal deadlines: the first window";
    EXPECT_EQ(row(reply, "B")["reason"], "first");
    EXPECT_EQ(row_ids(reply).size(), 2u) << "the closed window's card is absent";
    // Only the three open windows are listed as patches.
    ASSERT_EQ(reply["patches"].size(), 3u);
    EXPECT_EQ(reply["patches"][0]["patch"], "early");
    EXPECT_EQ(
        reply["patches"][0].dump(),
        R"({"patch":"early","announced_at":"announced","refund_end":"end","refund_end_timestamp":1800001000,)"
        R"("notice":"公告","notice_en":null,"cards":[{"id":"A","name":"名A","name_en":"A en","rarity":"Epic",)"
        R"("reason":"早","reason_en":null}]})");
    EXPECT_EQ(reply["announcements"].size(), 1u);
    EXPECT_EQ(reply["announcements"][0]["source_url"], "https://example.org/n");
    EXPECT_EQ(reply["is_active"], true);
    EXPECT_EQ(reply["earliest_end_timestamp"], kNow + 1000);
    // Counted to the earliest open deadline, kNow+1000, not to the later one.
    EXPECT_EQ(reply["seconds_remaining"], 1000);
    EXPECT_EQ(reply["last_synced_at"], "2026-10-08T00:00:00Z");
}

TEST_F(Radar, WithoutCollectionOrOpenWindowsTheReplyIsEmpty) {
    install(list_of({window("closed", kNow, {meta("L1", "Legendary")})}));
    // Passing no collection gives collection_available false and no rows, and the only window is
    // closed. The exact dump also fixes the key order of the empty reply.
    Json reply = get_nerf_radar_data(std::nullopt);
    EXPECT_EQ(
        reply.dump(),
        R"({"collection_available":false,"collection_updated_at":null,"is_active":false,"patches":[],)"
        R"("announcements":[],"items":[],"earliest_end_timestamp":1800000000,"seconds_remaining":0,)"
        R"("total_cards_count":0,"total_copies_count":0,"total_max_dust":0,"total_max_bonus_dust":0,)"
        R"("total_surplus_dust":0,"total_surplus_bonus_dust":0,"last_synced_at":"2026-10-08T00:00:00Z"})");
}

// Adds a test app whose emitted events can be drained, and a loopback server standing in for the
// storage that serves the separate refund list.
struct RadarSync : Radar {
    // Takes the event names emitted since the last call, so each check sees only that sync's
    // events.
    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (auto& e : shell::take_emitted_events(app)) names.push_back(e.event);
        return names;
    }
    shell::AppHandle app = shell::make_test_app({}, {});
    testing::LoopbackServer storage;
};

TEST_F(RadarSync, TheSeparateListIsFetchedWhileTheCardDataHasNone) {
    // The card data carries no refund list, so the sync has to fetch the separate one from
    // storage.
    install(std::nullopt);
    // The card-data sync fails at once; its outcome does not matter here.
    ScopedEnv no_card_data("TARNWICK_CARD_DATA_URL", "");

    // Nothing is served yet, so this fails with the bilingual list error and emits no event.
    auto failed = sync_nerf_radar_data(app, storage.url(""));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "名单更新失败 / Could not update refund list");
    EXPECT_TRUE(events().empty());

    NerfManifest fresh = list_of({window("35.0", kNow + 50, {meta("L1", "Legendary")})});
    storage.serve(
        std::string(card_data::kNerfManifestObject),
        testing::Reply{200, R"({"version":"2","last_updated":"later","active_refunds":[{"patch":"35.0",)"
                            R"("announced_at":"a","refund_end":"e","refund_end_timestamp":1800000050,)"
                            R"("notice":"n","cards":[{"id":"L1","name":"l1","rarity":"Legendary"}]}]})"});
    // Once the list is served, the sync returns null, emits one nerf-data-updated, and the fetched
    // list's last_updated "later" shows in later replies.
    auto synced = sync_nerf_radar_data(app, storage.url(""));
    ASSERT_TRUE(synced.ok()) << synced.error();
    EXPECT_EQ(*synced, nullptr);
    EXPECT_EQ(events(), std::vector<std::string>{"nerf-data-updated"});
    EXPECT_EQ(get_nerf_radar_data(std::vector<Card>{owned("L1", 1, 0)})["last_synced_at"], "later");
}

TEST_F(RadarSync, WithTheCardDataCarryingTheListOnlyTheCardDataSyncCounts) {
    install(list_of({window("35.0", kNow + 50, {meta("L1", "Legendary")})}));
    // Port 9 on loopback is expected to refuse the connection, so the card-data sync fails fast.
    ScopedEnv card_data_down("TARNWICK_CARD_DATA_URL", "http://127.0.0.1:9/latest.json");
    auto failed = sync_nerf_radar_data(app, storage.url(""));
    ASSERT_FALSE(failed.ok());
    // The card-data sync's own text (which names how long the connection took).
    EXPECT_TRUE(failed.error().starts_with("error sending request for url (http://127.0.0.1:9/latest.json)"))
        << failed.error();
    EXPECT_TRUE(storage.take_requests().empty()) << "the separate list is not fetched";
    EXPECT_TRUE(events().empty());
}

TEST_F(Radar, TheLocatorCopiesTheSearchWordAndReportsWhatHappened) {
    install(std::nullopt);
    shell::AppHandle app = shell::make_test_app({}, {});
    struct Case {
        std::optional<std::string> lang;
        int clipboard_status;
        int activate_status;
        std::string expected;  // the whole reply
    };
    // Only "en-US" and "enUS" give the English keyword. "EN-us", "e" and no language all fall back
    // to 全额分解; for the two odd tags only the keyword is checked. A failed copy reports failure in
    // the chosen language.
    const Case cases[] = {
        {"en-US", 0, 0,
         R"({"success":true,"clipboard_copied":true,"game_focused":true,"keyword":"refund",)"
         R"("message":"Copied 'refund' and focused Hearthstone. Paste with Ctrl+V."})"},
        {"enUS", 0, 1,
         R"({"success":false,"clipboard_copied":true,"game_focused":false,"keyword":"refund",)"
         R"("message":"Copied 'refund', but could not focus Hearthstone. Open your collection and paste with Ctrl+V."})"},
        {"zh-CN", 0, 0,
         R"({"success":true,"clipboard_copied":true,"game_focused":true,"keyword":"全额分解",)"
         R"("message":"已复制“全额分解”并置顶炉石，请按 Ctrl+V 粘贴。"})"},
        {std::nullopt, 0, 1,
         R"({"success":false,"clipboard_copied":true,"game_focused":false,"keyword":"全额分解",)"
         R"("message":"已复制“全额分解”，但未能置顶炉石。请手动打开收藏并按 Ctrl+V 粘贴。"})"},
        {"EN-us", 0, 0, ""},
        {"e", 0, 0, ""},
        {"zh-CN", 1, 0,
         R"({"success":false,"clipboard_copied":false,"game_focused":false,"keyword":"全额分解",)"
         R"("message":"复制失败，请手动复制搜索词后重试。"})"},
        {"en-US", 1, 0,
         R"({"success":false,"clipboard_copied":false,"game_focused":false,"keyword":"refund",)"
         R"("message":"Clipboard copy failed. Copy the search keyword manually and try again."})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang.value_or("(none)") + " " + std::to_string(c.clipboard_status));
        StandInTools tools(c.clipboard_status, c.activate_status);
        Json reply = locate_refund_in_hearthstone(app, c.lang);
        if (c.expected.empty()) {
            EXPECT_EQ(reply["keyword"], "全额分解");
        } else {
            EXPECT_EQ(reply.dump(), c.expected);
        }
        EXPECT_EQ(tools.copied(), reply["keyword"].get<std::string>() + "\n");
        EXPECT_EQ(tools.activations(), c.clipboard_status == 0 ? "activated\n" : "")
            << "the game comes forward only after a copy";
    }
}

}  // namespace
}  // namespace tarnwick::refund_radar
