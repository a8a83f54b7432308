// Import of past matches from real game logs laid out as the game lays out
// its session folders, under a temporary HOME and the Wine log folder setting.
#include "tracker/log_watcher/import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "shell/shell.hpp"
#include "support/test_support.hpp"
#include "tracker/log_watcher/power_log.hpp"
#include "tracker/matches/match_store.hpp"
#include "tracker/parser/log_time.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using testing::fixture_log;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

constexpr const char* kCasualWin = "hstd-174258-casual-wild-win.power.log";
constexpr const char* kRankedLoss = "hstd-174258-ranked-standard-loss.power.log";
constexpr const char* kWildLoss = "hstd-185749-ranked-wild-loss.power.log";

// Sets TZ for the test and restores the process's zone afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { tzset(); }
    ~ScopedTimeZone() { tzset(); }

private:
    ScopedEnv env_;
};

// Every "D HH:MM:SS" stamp of a log moved by `shift` seconds (around the clock).
std::string shift_stamps(const std::string& text, int shift) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        int h = 0, m = 0, s = 0;
        if (line.size() > 10 && line.starts_with("D ") &&
            std::sscanf(line.c_str() + 2, "%2d:%2d:%2d", &h, &m, &s) == 3) {
            int total = ((h * 3600 + m * 60 + s + shift) % 86400 + 86400) % 86400;
            char stamp[9];
            std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
            line.replace(2, 8, stamp);
        }
        out += line;
        start = end;
    }
    return out;
}

int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

// A HOME with the Wine log folder setting pointing at its own Logs folder.
struct LogHome {
    TempDir home;
    fs::path logs = home.path() / "Logs";
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv log_dir_env{kExtraLogDirEnv, logs.string()};
    fs::path data = home.path() / "Library" / "Application Support" / "com.tarnwick.app";

    fs::path session(const std::string& name, const std::string& text) {
        fs::path folder = logs / ("Hearthstone_" + name);
        fs::create_directories(folder);
        write_text(folder / "Power.log", text);
        return folder / "Power.log";
    }
};

std::vector<MatchRecord> import_recorded() {
    std::vector<MatchRecord> saved;
    import_all_power_logs([&saved](MatchRecord record) { saved.push_back(std::move(record)); });
    return saved;
}

TEST(MatchImport, ReplaysSessionFoldersInNameOrderThenTheLooseLog) {
    LogHome home;
    home.session("2025_01_02_10_00_00", read_text(fixture_log(kRankedLoss)));
    home.session("2025_01_01_09_00_00", read_text(fixture_log(kCasualWin)));
    fs::create_directories(home.logs);
    write_text(home.logs / "Power.log", read_text(fixture_log(kWildLoss)));

    std::vector<MatchRecord> saved = import_recorded();
    ASSERT_EQ(saved.size(), 3u);
    struct Expected {
        const char* player_class;
        const char* opponent_class;
        const char* result;
        uint32_t turns;
        const char* format;
        const char* match_type;
    };
    // The same values the live tracker gives for these logs.
    const Expected expected[] = {
        {"PALADIN", "PRIEST", "WON", 20, "FT_WILD", "GT_CASUAL"},
        {"PRIEST", "DEATHKNIGHT", "CONCEDED", 23, "FT_STANDARD", "GT_RANKED"},
        {"DRUID", "WARLOCK", "CONCEDED", 10, "FT_WILD", "GT_RANKED"},
    };
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saved[i].player_class, expected[i].player_class);
        EXPECT_EQ(saved[i].opponent_class, expected[i].opponent_class);
        EXPECT_EQ(saved[i].result, expected[i].result);
        EXPECT_EQ(saved[i].turns, expected[i].turns);
        EXPECT_EQ(saved[i].format, expected[i].format);
        EXPECT_EQ(saved[i].match_type, expected[i].match_type);
    }
}

TEST(MatchImport, DatesGamesFromTheFolderAndTheLineClockAcrossMidnight) {
    ScopedTimeZone utc("UTC");
    LogHome home;
    // The casual game runs 10:48:03 to 10:57:34; shifted to 00:00:29–00:10:00
    // in a folder opened at 23:50 the evening before.
    const std::string shifted = shift_stamps(read_text(fixture_log(kCasualWin)), 13 * 3600 + 12 * 60 + 26);
    home.session("2025_01_01_23_50_00", shifted);
    // Unshifted in a folder of 22:00: 10:48 is not earlier than 10:00, same day.
    home.session("2025_02_01_22_00_00", read_text(fixture_log(kCasualWin)));

    std::vector<MatchRecord> saved = import_recorded();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(static_cast<int64_t>(saved[0].created_at), utc_seconds(2025, 1, 2, 0, 10, 0));
    EXPECT_EQ(static_cast<int64_t>(saved[1].created_at), utc_seconds(2025, 2, 1, 10, 57, 34));
}

TEST(MatchImport, LocalTimesAcrossDaylightSavingChanges) {
    ScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        const char* text;
        std::optional<int64_t> unix_seconds;
    };
    const Case cases[] = {
        {"2025_01_15_12_00_00", utc_seconds(2025, 1, 15, 11, 0, 0)},   // winter, UTC+1
        {"2025_07_15_12_00_00", utc_seconds(2025, 7, 15, 10, 0, 0)},   // summer, UTC+2
        {"2025_03_30_02_30_00", std::nullopt},                         // skipped hour
        {"2025_03_30_03_05_00", utc_seconds(2025, 3, 30, 1, 5, 0)},    // just after the change
        {"2025_10_26_02_30_00", utc_seconds(2025, 10, 26, 0, 30, 0)},  // twice: the earlier one
        {"2025_10_26_03_30_00", utc_seconds(2025, 10, 26, 2, 30, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto local = parse_session_dir_time(c.text);
        ASSERT_TRUE(local);
        EXPECT_EQ(local_to_unix_seconds(*local), c.unix_seconds);
    }

    // A game that starts before the spring change and ends after it: the line
    // clock moves past 02:00 and the result is read in summer time.
    LogHome home;
    const int shift = (1 * 3600 + 55 * 60) - (10 * 3600 + 48 * 60 + 3);  // 10:48:03 -> 01:55:00
    home.session("2025_03_30_01_50_00", shift_stamps(read_text(fixture_log(kCasualWin)), shift));
    std::vector<MatchRecord> saved = import_recorded();
    ASSERT_EQ(saved.size(), 1u);
    // 10:57:34 -> 02:04:31, a wall time that does not exist that night: the
    // record keeps the time of the replay, as for a file without a clock.
    ScopedTestClock clock(1'800'000'000'000);
    saved = import_recorded();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].created_at, 1'800'000'000u);
}

TEST(MatchImport, ParsesOnlyWholeTimeStamps) {
    struct Case {
        const char* text;
        std::optional<LogTime> time;
    };
    const Case cases[] = {
        {"10:48:03.7428683", LogTime{10 * 3600 + 48 * 60 + 3, 742'868'300}},
        {"0:00:00", LogTime{0, 0}},
        {"23:59:59.1234567891", LogTime{86'399, 123'456'789}},
        {"24:00:00", std::nullopt},
        {"10:48", std::nullopt},
        {"10:48:03.", std::nullopt},
        {"10:48:03x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_log_time(c.text), c.time);
    }
    EXPECT_FALSE(parse_session_dir_time("2025_02_30_10_00_00"));
    EXPECT_FALSE(parse_session_dir_time("2025_01_01_10_00_00_extra"));
    EXPECT_FALSE(parse_session_dir_time("2025-01-01-10-00-00"));
}

TEST(MatchImport, OnlyFinishedGamesAreImported) {
    LogHome home;
    const std::string casual = read_text(fixture_log(kCasualWin));
    const std::string ranked = read_text(fixture_log(kRankedLoss));
    // A game cut in the middle, then a whole one, then one that never ends; a
    // CREATE_GAME inside a PowerTaskList line and garbage lines start nothing.
    std::string text = ranked.substr(0, ranked.size() / 2);
    text += "PowerTaskList.DebugPrintPower() - CREATE_GAME\n\xff\xfe garbage\n";
    text += casual;
    text += ranked.substr(0, ranked.size() / 3);
    home.session("2025_01_01_09_00_00", text);
    // A FIFO where a log should be blocks nothing.
    fs::create_directories(home.logs / "Hearthstone_2025_01_03_09_00_00");
    ASSERT_EQ(mkfifo((home.logs / "Hearthstone_2025_01_03_09_00_00" / "Power.log").c_str(), 0600), 0);

    std::vector<MatchRecord> saved = import_recorded();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].player_class, "PALADIN");
    EXPECT_EQ(saved[0].result, "WON");
}

TEST(MatchImport, AGameSavedLiveStaysOneRecordAndASecondImportAddsNothing) {
    LogHome home;
    fs::path log = home.session("2025_01_01_09_00_00", read_text(fixture_log(kCasualWin)));
    home.session("2025_01_02_09_00_00", read_text(fixture_log(kRankedLoss)));

    // The live watcher's record of the first game: same log path text, so the
    // same hashed id; the import dates it earlier from the log.
    std::vector<MatchRecord> replayed;
    import_power_log(log, [&replayed](MatchRecord record) { replayed.push_back(std::move(record)); });
    ASSERT_EQ(replayed.size(), 1u);
    MatchRecord live = replayed[0];
    live.created_at += 86'400;
    ASSERT_TRUE(save_match(live).ok());

    shell::AppHandle app = shell::make_test_app(shell::Builder{}, shell::Context{});
    import_match_history(app);
    import_match_history(app);

    std::vector<MatchRecord> stored = list_matches(std::nullopt);
    ASSERT_EQ(stored.size(), 2u);
    size_t live_copies = 0;
    for (const MatchRecord& record : stored) {
        if (record.id != live.id) continue;
        ++live_copies;
        EXPECT_EQ(record.created_at, replayed[0].created_at);
    }
    EXPECT_EQ(live_copies, 1u);

    size_t refreshes = 0;
    for (const auto& event : shell::take_emitted_events(app))
        if (event.event == "dashboard-refresh" && event.payload.is_null()) ++refreshes;
    EXPECT_EQ(refreshes, 2u);
}

TEST(MatchImport, TellsTheDashboardEvenWithNoLogs) {
    LogHome home;
    shell::AppHandle app = shell::make_test_app(shell::Builder{}, shell::Context{});
    import_match_history(app);
    std::vector<shell::EmittedEvent> events = shell::take_emitted_events(app);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "dashboard-refresh");
    EXPECT_TRUE(list_matches(std::nullopt).empty());
}

}  // namespace
}  // namespace tarnwick::tracker
