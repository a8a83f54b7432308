// The refund list in force: the start-up load of nerfed_cards.json, the sync
// against a real loopback server, and the card data's own list winning.
#include "card_data/nerf_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/data_dir.hpp"
#include "card_data/loopback_server.hpp"
#include "card_data/store.hpp"
#include "support/test_support.hpp"

namespace tarnwick::card_data {
namespace {

using Json = nlohmann::ordered_json;
using testing::LoopbackServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::TempDir;

// The object path the sync requests under the base address, as the recorded request path confirms.
const std::string kObject(kNerfManifestObject);

Json card(const std::string& id) { return Json{{"id", id}, {"name", "名" + id}, {"rarity", "Epic"}}; }

// A valid manifest with one refund window. The version tells which copy is in force, where "1.0"
// marks the built-in list.
Json manifest(const std::string& version) {
    Json window{{"patch", "35.0.2"},
                {"announced_at", "2026-10-01"},
                {"refund_end", "2026-10-15"},
                {"refund_end_timestamp", 1791000000},
                {"notice", "n"},
                {"cards", Json::array({card("A_1")})}};
    return Json{{"version", version},
                {"last_updated", "2026-10-08T00:00:00Z"},
                {"active_refunds", Json::array({window})}};
}

// Each test runs with a data directory of its own, no card-data list in
// force and the synced list not yet loaded, as at a fresh start.
class NerfStore : public ::testing::Test {
protected:
    // Installs card data with an empty metadata map and no nerfs, so current_nerf_manifest falls
    // through to the synced or built-in list.
    void SetUp() override {
        auto state = std::make_shared<CardDataState>();
        state->metadata = std::make_shared<const card_db::CardMetaMap>();
        install_card_data_for_test(state);
        reset_synced_nerf_manifest_for_test();
    }
    void TearDown() override {
        reset_synced_nerf_manifest_for_test();
        reset_card_data_store_for_test();
    }

    // The synced list's file, inside the data directory that the temporary HOME gives this test.
    std::filesystem::path file() const { return data_dir() / "nerfed_cards.json"; }

    TempDir home;
    // Declared after home, so HOME is set after the directory exists and restored before it is
    // removed.
    ScopedEnv home_env{"HOME", home.path().string()};
};

TEST_F(NerfStore, StartUpLoadFallsBackToTheBuiltInList) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file at all
        std::string version;
    };
    // Whatever fails to read yields the built-in "1.0". Two leading byte-order marks are skipped,
    // and the file is then read as usual.
    const Case cases[] = {
        {"no file", std::nullopt, "1.0"},
        {"invalid JSON", "{\"version\": ", "1.0"},
        {"not UTF-8", "{\"version\": \"\xff\", \"last_updated\": \"x\"}", "1.0"},
        {"missing required key", "{\"version\": \"7\"}", "1.0"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + manifest("9").dump(), "9"},
        // Not checked at load: only a checked list is ever written there.
        {"unchecked but readable", Json{{"version", "8"}, {"last_updated", ""}}.dump(), "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting drops the list cached by the previous case, so the file is read again.
        reset_synced_nerf_manifest_for_test();
        std::filesystem::remove(file());
        if (c.content) testing::write_text(file(), *c.content);
        NerfManifest m = current_nerf_manifest();
        EXPECT_EQ(m.version, c.version);
        // The built-in list has this timestamp and no windows or announcements.
        if (c.version == "1.0") {
            EXPECT_EQ(m.last_updated, "2026-10-08T00:00:00Z");
            EXPECT_TRUE(m.active_refunds.empty());
            EXPECT_TRUE(m.announcements.empty());
        }
    }
    // Pins the length of the built-in JSON text, so any change to that text shows up here.
    EXPECT_EQ(kDefaultNerfManifestJson.size(), 88u);
}

TEST_F(NerfStore, AFifoAtThePathGivesTheBuiltInListWithoutWaiting) {
    // A FIFO at the path would block an ordinary open; the built-in list must come back anyway.
    testing::HostileFifo fifo(file());
    EXPECT_EQ(current_nerf_manifest().version, "1.0");
}

TEST_F(NerfStore, SyncStoresTheBodyWithoutItsMarksAndPutsItInForce) {
    LoopbackServer server;
    const std::string body = manifest("2").dump(2);
    // A pretty-printed body behind two byte-order marks. Both marks are dropped, and the rest is
    // stored byte for byte, indentation included.
    server.serve(kObject, Reply{200, "\xEF\xBB\xBF\xEF\xBB\xBF" + body});
    EXPECT_EQ(current_nerf_manifest().version, "1.0");

    // An empty path gives the bare base address; the request still arrives at kObject.
    auto synced = sync_nerf_manifest(server.url(""));
    ASSERT_TRUE(synced.has_value());
    EXPECT_EQ(synced->version, "2");
    EXPECT_EQ(testing::read_text(file()), body) << "the body as received, less the marks";
    EXPECT_EQ(current_nerf_manifest().version, "2");
    auto requests = server.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kObject);
    EXPECT_EQ(requests[0].user_agent, "") << "no default headers";

    // A fresh start reads what the sync stored.
    reset_synced_nerf_manifest_for_test();
    // With the cache reset, the version can only come from the stored file.
    EXPECT_EQ(current_nerf_manifest().version, "2");
    // Only the unique temporary files of the atomic write were used, and none is left.
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Each failure, whether HTTP status, syntax, reader or validation, must leave version 2 both on
// disk and in force.
TEST_F(NerfStore, AFailedSyncChangesNeitherTheFileNorTheListInForce) {
    Json negative = manifest("3");
    negative["active_refunds"][0]["refund_end_timestamp"] = -5;
    Json duplicate = manifest("3");
    duplicate["active_refunds"][0]["cards"].push_back(card("A_1"));
    Json plain_http = manifest("3");
    plain_http["announcements"] = Json::array({Json{{"patch", "p"},
                                                    {"announced_at", "a"},
                                                    {"source_url", "http://example.org/n"},
                                                    {"status", "announced"},
                                                    {"cards", Json::array({card("B")})}}});
    struct Case {
        const char* name;
        Reply reply;
    };
    const Case cases[] = {
        {"404", Reply{404, manifest("3").dump()}},
        {"500", Reply{500, manifest("3").dump()}},
        {"invalid JSON", Reply{200, "{\"version\": \"3\""}},
        {"trailing text", Reply{200, manifest("3").dump() + " x"}},
        {"negative timestamp", Reply{200, negative.dump()}},
        {"duplicate id in a window", Reply{200, duplicate.dump()}},
        {"plain http announcement", Reply{200, plain_http.dump()}},
        {"over the size cap", Reply{200, std::string(kMaxNerfManifestBytes + 1, ' ') + manifest("3").dump()}},
    };
    const std::string stored = manifest("2").dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored file is rewritten and the cache reset before each case, so version 2 is in
        // force when the sync runs.
        testing::write_text(file(), stored);
        reset_synced_nerf_manifest_for_test();
        // A fresh server per case, so earlier replies and requests cannot leak in.
        LoopbackServer server;
        server.serve(kObject, c.reply);
        EXPECT_FALSE(sync_nerf_manifest(server.url("")).has_value());
        EXPECT_EQ(testing::read_text(file()), stored);
        EXPECT_EQ(current_nerf_manifest().version, "2");
    }
}

TEST_F(NerfStore, OnlyHttpsOrLoopbackAddressesAreFetched) {
    // A remote plain http address fails, and no file is created.
    EXPECT_FALSE(sync_nerf_manifest("http://storage.example.org").has_value());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// Nerfs in the installed card data take precedence over the synced file. Installing card data
// without nerfs makes the synced version 5 current again.
TEST_F(NerfStore, TheCardDataListWinsOverTheSyncedOne) {
    testing::write_text(file(), manifest("5").dump());
    auto state = std::make_shared<CardDataState>();
    state->metadata = std::make_shared<const card_db::CardMetaMap>();
    NerfManifest own;
    own.version = "card-data";
    own.last_updated = "t";
    state->nerfs = own;
    install_card_data_for_test(state);
    EXPECT_EQ(current_nerf_manifest().version, "card-data");

    auto plain = std::make_shared<CardDataState>();
    plain->metadata = std::make_shared<const card_db::CardMetaMap>();
    install_card_data_for_test(plain);
    EXPECT_EQ(current_nerf_manifest().version, "5");
}

}  // namespace
}  // namespace tarnwick::card_data
