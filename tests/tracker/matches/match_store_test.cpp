/*
 * Tests the match history kept in matches.json under a data folder: saving merges an incoming
 * record into a stored one or inserts it at the front, fills its telemetry id from the client id,
 * keeps at most 200 records and moves aside anything it cannot read. Listing, updating and
 * clearing work on that same file. Each test gets a fresh temporary folder and the test card data,
 * which is reset afterwards. `stored` reads the file back after each step, and `ReplaceProbe`
 * tells whether a step rewrote the file or left it alone.
 */
#include "tracker/matches/match_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/digest.hpp"
#include "support/test_support.hpp"
#include "telemetry/client_id.hpp"
#include "tracker/match_fixtures.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_text;
using testing::numbered_record;

// Parses the history in `folder`. A parse failure is recorded as a non-fatal failure and yields an
// empty list, so the caller's size checks fail instead of reading a bad result.
std::vector<MatchRecord> stored(const fs::path& folder) {
    auto records = read_match_records(read_text(folder / "matches.json"));
    EXPECT_TRUE(records.ok()) << records.error();
    return records.ok() ? *records : std::vector<MatchRecord>{};
}

// Holds a hard link to the file as it is now. The link keeps the old inode
// alive, so a file replaced later is told apart even if inodes are reused.
class ReplaceProbe {
public:
    // Any probe left from an earlier run is removed first, because creating a hard link fails when
    // its name already exists.
    explicit ReplaceProbe(const fs::path& file) : file_(file), probe_(file.string() + ".probe") {
        fs::remove(probe_);
        fs::create_hard_link(file_, probe_);
    }
    ~ReplaceProbe() { fs::remove(probe_); }
    // `equivalent` compares the files the two paths name. After the file is replaced by a new one,
    // its path leads elsewhere while the probe still holds the old inode.
    bool replaced() const { return !fs::equivalent(file_, probe_); }

private:
    fs::path file_;
    fs::path probe_;
};

class MatchStore : public ::testing::Test {
protected:
    // Listing refreshes card names from this card data. TearDown resets it so no later test sees
    // these cards.
    void SetUp() override { testing::install_test_cards(); }
    void TearDown() override { card_data::reset_card_data_store_for_test(); }

    TempDir dir;
    // `dir` is declared before these two members, so it is constructed first and its path already
    // exists when they are initialised.
    const fs::path folder = dir.path();
    const fs::path file = dir.path() / "matches.json";
};

TEST_F(MatchStore, InsertFillsTheTelemetryIdAndASecondSaveWritesNothing) {
    MatchRecord r = numbered_record(1);
    ASSERT_TRUE(save_match_in(folder, r).ok());
    // The first save created the client id, so this read returns the id that the save hashed.
    auto client_id = telemetry::read_or_create_client_id_in(folder);
    ASSERT_TRUE(client_id.ok());
    std::vector<MatchRecord> after_first = stored(folder);
    ASSERT_EQ(after_first.size(), 1u);
    // The hash input joins the client id, the record id and the created time with "|". For record
    // 1 that is the client id followed by "|m_1|1765000001".
    EXPECT_EQ(after_first[0].telemetry_id, "m_" + sha256_hex(*client_id + "|m_1|1765000001"));

    const std::string bytes = read_text(file);
    // To pass, the second identical save must leave both the bytes and the inode unchanged. A
    // rewrite with equal bytes would still replace the inode.
    ReplaceProbe probe(file);
    ASSERT_TRUE(save_match_in(folder, r).ok());
    EXPECT_EQ(read_text(file), bytes);
    EXPECT_FALSE(probe.replaced()) << "an unchanged history must not be rewritten";

    // A stored mulligan in which every card was kept is replaced even by an
    // equal list, which is a change.
    r.id = "m_2";
    r.mulligan_cards = {{"A", true}};
    ASSERT_TRUE(save_match_in(folder, r).ok());
    // The probe is taken after the first save of m_2, so only the second, identical save is being
    // tested for a rewrite.
    ReplaceProbe before_second(file);
    ASSERT_TRUE(save_match_in(folder, r).ok());
    EXPECT_TRUE(before_second.replaced());
    EXPECT_EQ(stored(folder).size(), 2u);
}

// A stored record whose id equals the incoming legacy id is merged only when it has no telemetry
// id. Otherwise the incoming record is inserted as a new one.
TEST_F(MatchStore, LegacyIdFindsAStoredRecordOnlyWhileItHasNoTelemetryId) {
    MatchRecord old_record = numbered_record(5);
    old_record.id = "m_213455_14";
    MatchRecord reported_elsewhere = numbered_record(6);
    reported_elsewhere.id = "m_101010_9";
    reported_elsewhere.telemetry_id = "m_t6";
    write_text(file, write_match_records({old_record, reported_elsewhere}));

    MatchRecord live = numbered_record(5);
    live.id = "m_" + std::string(64, 'a');
    live.legacy_id = "m_213455_14";
    ASSERT_TRUE(save_match_in(folder, live).ok());
    std::vector<MatchRecord> after = stored(folder);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, live.id);
    // The merged record takes the new id, and its telemetry id is the stored record's old id, not
    // a fresh hash.
    EXPECT_EQ(after[0].telemetry_id, "m_213455_14");
    EXPECT_EQ(after[0].legacy_id, std::nullopt) << "legacy_id stays as stored";

    MatchRecord second = numbered_record(6);
    second.id = "m_" + std::string(64, 'b');
    second.legacy_id = "m_101010_9";
    ASSERT_TRUE(save_match_in(folder, second).ok());
    after = stored(folder);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].id, second.id) << "a record already reported under its id is not merged";
    // The unmerged record keeps its place at the oldest end, behind the new record and the merged
    // one.
    EXPECT_EQ(after[2].id, "m_101010_9");
}

// Each case starts from a stored copy of record 1 and may change it first. It then saves a changed
// copy of record 1 and checks the single merged result. A null `stored_change` means the stored
// copy is written as it is.
TEST_F(MatchStore, MergeRules) {
    struct Case {
        const char* name;
        void (*stored_change)(MatchRecord&);
        void (*incoming_change)(MatchRecord&);
        void (*check)(const MatchRecord&);
    };
    // The stored copy is marked synced, so a case can show whether a merge clears that flag.
    const Case cases[] = {
        {"unknown game type keeps the stored one", nullptr,
         [](MatchRecord& r) { r.match_type = "GT_UNKNOWN"; },
         [](const MatchRecord& s) {
             EXPECT_EQ(s.match_type, "GT_RANKED");
             EXPECT_TRUE(s.synced);
         }},
        {"a real game type replaces it and clears synced", nullptr,
         [](MatchRecord& r) { r.match_type = "GT_CASUAL"; },
         [](const MatchRecord& s) {
             EXPECT_EQ(s.match_type, "GT_CASUAL");
             EXPECT_FALSE(s.synced);
         }},
        {"a later time is ignored", nullptr, [](MatchRecord& r) { r.created_at += 50; },
         [](const MatchRecord& s) { EXPECT_EQ(s.created_at, 1765000001u); }},
        {"an earlier time wins", nullptr, [](MatchRecord& r) { r.created_at -= 50; },
         [](const MatchRecord& s) {
             EXPECT_EQ(s.created_at, 1765000001u - 50);
             EXPECT_FALSE(s.synced);
         }},
        {"complete stored deck is kept", nullptr, [](MatchRecord& r) { r.deck_cards = {{"X"}}; },
         [](const MatchRecord& s) { EXPECT_EQ(s.deck_cards.size(), 4u); }},
        {"incomplete stored deck is replaced by a complete one",
         [](MatchRecord& s) { s.deck_complete = false; }, [](MatchRecord& r) { r.deck_cards = {{"X"}}; },
         [](const MatchRecord& s) {
             ASSERT_EQ(s.deck_cards.size(), 1u);
             EXPECT_TRUE(s.deck_complete);
         }},
        {"empty stored deck takes any list", [](MatchRecord& s) { s.deck_cards.clear(); },
         [](MatchRecord& r) {
             r.deck_cards = {{"X"}};
             r.deck_complete = false;
         },
         [](const MatchRecord& s) {
             EXPECT_EQ(s.deck_cards.size(), 1u);
             EXPECT_FALSE(s.deck_complete);
         }},
        {"deck name only fills an absent one", [](MatchRecord& s) { s.deck_name.reset(); },
         [](MatchRecord& r) { r.deck_name = "新卡组"; },
         [](const MatchRecord& s) { EXPECT_EQ(s.deck_name, "新卡组"); }},
        {"other fields stay as stored", nullptr,
         [](MatchRecord& r) {
             r.result = "LOST";
             r.turns = 99;
             r.match_type = "GT_CASUAL";
         },
         [](const MatchRecord& s) {
             EXPECT_EQ(s.result, "WON");
             EXPECT_EQ(s.turns, 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchRecord s = numbered_record(1);
        s.synced = true;
        s.telemetry_version = 4;
        s.telemetry_id = "m_t";
        if (c.stored_change) c.stored_change(s);
        // Each case overwrites the file with its own stored copy, so no case sees an earlier
        // case's result.
        write_text(file, write_match_records({s}));
        MatchRecord r = numbered_record(1);
        c.incoming_change(r);
        ASSERT_TRUE(save_match_in(folder, r).ok());
        std::vector<MatchRecord> after = stored(folder);
        ASSERT_EQ(after.size(), 1u);
        c.check(after[0]);
    }
}

// The history is written newest first, 200 down to 1. Saving 201 puts it in front and drops m_1,
// so the size stays at 200.
TEST_F(MatchStore, TheTwoHundredAndFirstRecordDropsTheOldest) {
    std::vector<MatchRecord> history;
    // The loop ends when `n` drops to 0 and the condition fails; `n` never wraps.
    for (uint64_t n = 200; n >= 1; --n) {
        history.push_back(numbered_record(n));
        history.back().telemetry_id = "m_t";
    }
    write_text(file, write_match_records(history));
    ASSERT_TRUE(save_match_in(folder, numbered_record(201)).ok());
    std::vector<MatchRecord> after = stored(folder);
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(after.front().id, "m_201");
    EXPECT_EQ(after.back().id, "m_2");
}

TEST_F(MatchStore, AnUnreadableHistoryIsMovedAsideAndKept) {
    std::vector<std::string> lines;
    set_console_sink([&](Stream, std::string_view line) { lines.emplace_back(line); });
    // The clock is in milliseconds. The kept file is named by whole seconds, so 1765432100123
    // gives "corrupt-1765432100".
    ScopedTestClock clock(1765432100123);

    const std::string broken = "[{\"id\":\"m_1\"";  // cut off mid-record
    const std::string not_utf8 = "[\xff]";
    write_text(file, broken);
    ASSERT_TRUE(save_match_in(folder, numbered_record(1)).ok());
    EXPECT_EQ(read_text(folder / "matches.json.corrupt-1765432100"), broken);
    EXPECT_EQ(stored(folder).size(), 1u);

    // A second bad file in the same second gets its own name.
    write_text(file, not_utf8);
    // The first kept name for this second is taken, so the second bad file gets the suffix "-2"
    // and the first file stays untouched.
    ASSERT_TRUE(save_match_in(folder, numbered_record(2)).ok());
    EXPECT_EQ(read_text(folder / "matches.json.corrupt-1765432100"), broken);
    EXPECT_EQ(read_text(folder / "matches.json.corrupt-1765432100-2"), not_utf8);
    // Each bad file starts a new, empty history, so only m_2 is left.
    ASSERT_EQ(stored(folder).size(), 1u);
    EXPECT_EQ(stored(folder)[0].id, "m_2");

    set_console_sink({});
    // One console line is written for each file moved aside, and it names the kept file.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("matches.json.corrupt-1765432100"), std::string::npos) << lines[0];

    // Readers never touch it: they see an empty history.
    write_text(file, "{}");
    EXPECT_TRUE(list_matches_in(folder, std::nullopt).empty());
    update_stored_match_in(folder, numbered_record(2));
    EXPECT_EQ(read_text(file), "{}");
}

// What sits at matches.json may be no history at all: a FIFO, a link to an
// endless device or a file far over the size cap. Nothing waits on it or
// reads it into memory; readers see an empty history and a save keeps the
// thing aside, as it keeps a corrupt file, and starts a new history.
TEST_F(MatchStore, AFifoADeviceOrAnOversizedFileIsKeptAsideNotRead) {
    struct Case {
        const char* name;
        // The FIFO case returns its holder, which must live while the FIFO is in use. The other
        // cases create their file and return null.
        std::function<std::unique_ptr<tarnwick::testing::HostileFifo>(const fs::path&)> make;
        std::string problem;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { return std::make_unique<tarnwick::testing::HostileFifo>(p); },
         "not a regular file"},
        {"dev zero",
         [](const fs::path& p) {
             tarnwick::testing::link_to_dev_zero(p);
             return nullptr;
         },
         "not a regular file"},
        {"oversized",
         [](const fs::path& p) {
             tarnwick::testing::make_sparse_file(p, kMaxMatchHistoryBytes + 1);
             return nullptr;
         },
         "larger than the limit of 64 MiB"},
    };
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs one second later than the last, so the kept names differ:
        // corrupt-1765432101, -102 and -103.
        ScopedTestClock clock(1765432100000 + 1000 * ++second);
        auto hold = c.make(file);
        EXPECT_TRUE(list_matches_in(folder, std::nullopt).empty());
        // This runs before the sink is set, so any line it prints is not counted. The save below
        // must print exactly one line.
        update_stored_match_in(folder, numbered_record(1));

        std::vector<std::string> lines;
        set_console_sink([&](Stream, std::string_view line) { lines.emplace_back(line); });
        ASSERT_TRUE(save_match_in(folder, numbered_record(second)).ok());
        set_console_sink({});
        ASSERT_EQ(stored(folder).size(), 1u);
        EXPECT_EQ(stored(folder)[0].id, "m_" + std::to_string(second));
        const std::string kept = "matches.json.corrupt-" + std::to_string(1765432100 + second);
        // `symlink_status` checks the kept entry itself, so a moved link to /dev/zero counts
        // without being followed.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / kept))) << kept;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.problem), std::string::npos) << lines[0];
        // The new one-record history is removed, so the next case places its own thing at an empty
        // path.
        fs::remove(file);
    }
}

// A client id that cannot be read never costs a match: the record is stored
// with a telemetry id made from an empty client id, one console line says
// so, and the client id file is left exactly as it was.
TEST_F(MatchStore, AnUnreadableClientIdStillStoresTheMatch) {
    const fs::path id_file = folder / "telemetry-client-id.txt";
    const std::string not_utf8 = "ab\xff\xfe";
    write_text(id_file, not_utf8);
    std::vector<std::string> lines;
    set_console_sink([&](Stream, std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(save_match_in(folder, numbered_record(1)).ok());
    set_console_sink({});
    ASSERT_EQ(stored(folder).size(), 1u);
    // The unreadable client id counts as empty, so the hash input starts with the "|" separator.
    EXPECT_EQ(stored(folder)[0].telemetry_id, "m_" + sha256_hex("|m_1|1765000001"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("the client id file is not valid UTF-8"), std::string::npos) << lines[0];
    EXPECT_EQ(read_text(id_file), not_utf8);

    // A FIFO in its place neither blocks the save nor is replaced.
    fs::remove(id_file);
    tarnwick::testing::HostileFifo fifo(id_file);
    // This sink swallows whatever the FIFO case prints; its lines are not checked.
    set_console_sink([](Stream, std::string_view) {});
    ASSERT_TRUE(save_match_in(folder, numbered_record(2)).ok());
    set_console_sink({});
    ASSERT_EQ(stored(folder).size(), 2u);
    EXPECT_EQ(stored(folder)[0].telemetry_id, "m_" + sha256_hex("|m_2|1765000002"));
    EXPECT_TRUE(fs::is_fifo(id_file));
}

// With no limit, 20 records are listed; a limit of 0 lists none, and a limit above the history
// size lists all 30.
TEST_F(MatchStore, ListTakesTheLimitAndRefreshesCardNames) {
    EXPECT_TRUE(list_matches_in(folder, std::nullopt).empty());
    std::vector<MatchRecord> history;
    for (uint64_t n = 30; n >= 1; --n) {
        MatchRecord r = numbered_record(n);
        // This card goes in after the record's four own cards, so it is at index 4 in the listed
        // record.
        r.deck_cards.push_back({"CS2_029", "old name", std::nullopt, 4, "Common", 2});
        history.push_back(r);
    }
    write_text(file, write_match_records(history));
    const std::string bytes = read_text(file);

    // The file holds 30 records, newest first.
    EXPECT_EQ(list_matches_in(folder, std::nullopt).size(), 20u);
    EXPECT_TRUE(list_matches_in(folder, 0).empty());
    EXPECT_EQ(list_matches_in(folder, 1000).size(), 30u);

    std::vector<MatchRecord> one = list_matches_in(folder, 1);
    ASSERT_EQ(one.size(), 1u);
    const auto& cards = one[0].deck_cards;
    EXPECT_EQ(cards[0].name, "无名");
    EXPECT_EQ(cards[0].name_en, "") << "present even when the English name is empty";
    // Names are refreshed from the installed card data only for cards it knows. The count and the
    // other stored fields stay as they are.
    EXPECT_EQ(cards[1].name, "卡牌 CARD_1001") << "a card the card data lacks keeps its stored name";
    EXPECT_EQ(cards[4].name, "火球术");
    EXPECT_EQ(cards[4].name_en, "Fireball");
    EXPECT_EQ(cards[4].count, 2);
    EXPECT_EQ(read_text(file), bytes) << "nothing is written back";
}

TEST_F(MatchStore, UpdateMarksOnlyAnUnchangedUnmarkedCopy) {
    MatchRecord a = numbered_record(1);
    MatchRecord b = numbered_record(2);
    // The history is stored newest first, so record a sits at index 1.
    write_text(file, write_match_records({b, a}));

    MatchRecord renamed = a;
    renamed.deck_cards[0].name = "another name";  // names are not compared
    MatchRecord recounted = a;
    recounted.deck_cards[0].count = 2;

    // A copy differing in a card count is not the stored record, so nothing is marked.
    update_stored_match_in(folder, recounted);
    EXPECT_FALSE(stored(folder)[1].synced);
    // A copy differing only in a card name matches, so the stored copy is marked synced with
    // telemetry version 4. The other record is left unmarked.
    update_stored_match_in(folder, renamed);
    std::vector<MatchRecord> after = stored(folder);
    EXPECT_TRUE(after[1].synced);
    EXPECT_EQ(after[1].telemetry_version, 4u);
    EXPECT_FALSE(after[0].synced);

    {
        ReplaceProbe probe(file);
        update_stored_match_in(folder, a);  // already marked: passed over
        EXPECT_FALSE(probe.replaced());
    }

    fs::remove(file);
    // With no history file, an update creates nothing.
    update_stored_match_in(folder, a);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(MatchStore, ClearDeletesOnlyTheHistory) {
    ASSERT_TRUE(save_match_in(folder, numbered_record(1)).ok());
    // Only matches.json is removed. The client id file that the save created stays.
    clear_matches_in(folder);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(folder / "telemetry-client-id.txt"));
    clear_matches_in(folder);  // a missing file is fine
    ASSERT_TRUE(save_match_in(folder, numbered_record(2)).ok());
    EXPECT_EQ(stored(folder).size(), 1u);
}

TEST_F(MatchStore, UsesTheDataDirectory) {
    TempDir home;
    // `data_dir()` is called while HOME points at the temporary home, so the default-folder
    // functions below use that folder.
    tarnwick::testing::ScopedEnv env("HOME", home.path().string());
    ASSERT_TRUE(save_match(numbered_record(1)).ok());
    EXPECT_TRUE(fs::exists(data_dir() / "matches.json"));
    EXPECT_EQ(list_matches(std::nullopt).size(), 1u);
}

// Two processes saving into one data directory at once: the file lock keeps
// their read-modify-writes apart, so no saved match is lost.
TEST_F(MatchStore, TwoProcessesSavingAtOnceLoseNothing) {
    ASSERT_TRUE(save_match_in(folder, numbered_record(999)).ok());  // the client id exists first
    constexpr int kPerProcess = 60;
    pid_t children[2];
    // The two children save ids 1000 to 1059 and 2000 to 2059. No two share an id, so none merge,
    // and 121 records stay under the 200 cap. Each child leaves with `_exit`, so the copy of the
    // test framework in the child does not run its exit handlers.
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i)
                failures += save_match_in(folder, numbered_record(1000 * (c + 1) + i)).ok() ? 0 : 1;
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Record 999 plus 60 from each child: a lost read-modify-write would leave fewer than 121.
    EXPECT_EQ(stored(folder).size(), 2u * kPerProcess + 1);
}

}  // namespace
}  // namespace tarnwick::tracker
