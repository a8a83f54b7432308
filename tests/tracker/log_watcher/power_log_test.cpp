#include "tracker/log_watcher/power_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::ConsoleLine;
using testing::ScopedEnv;
using testing::TempDir;

void append(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// A fixture log with the local player's name turned into a Chinese one, so
// lines carry multi-byte characters.
std::string chinese_fixture(size_t* name_offset = nullptr) {
    std::string text = testing::read_text(testing::fixture_log("hstd-174258-casual-wild-win.power.log"));
    const std::string from = "ImaSugu#1183";
    const std::string to = "炉石传说玩家#1183";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    if (name_offset) *name_offset = text.find(to);
    return text;
}

// A temporary HOME holding the game's log folder.
struct LogHome {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv extra_env{kExtraLogDirEnv, std::nullopt};
    fs::path unity = home.path() / "Library" / "Logs" / "Unity";

    fs::path session(const std::string& stamp) {
        fs::path dir = unity / ("Hearthstone_" + stamp);
        fs::create_directories(dir);
        return dir / "Power.log";
    }
};

std::vector<std::string> read_all(LogTail& tail) {
    std::vector<std::string> lines;
    read_complete_lines(tail, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

TEST(FindPowerLog, PicksTheNewestSessionOfTheFirstFolderThatHasOne) {
    struct Case {
        const char* name;
        std::vector<std::string> layout;  // relative to HOME; a trailing "/" makes a folder
        std::optional<std::string> expected;
        bool extra_dir = false;
    };
    const std::string u = "Library/Logs/Unity/";
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"later date wins",
         {u + "Hearthstone_2024_01_01_10_00_00/Power.log", u + "Hearthstone_2024_01_02_09_00_00/Power.log"},
         u + "Hearthstone_2024_01_02_09_00_00/Power.log"},
        {"newest session without Power.log gives none",
         {u + "Hearthstone_2024_01_01_10_00_00/Power.log", u + "Hearthstone_2024_01_02_09_00_00/",
          u + "Power.log"},
         std::nullopt},
        {"own Power.log only without a session", {u + "Power.log"}, u + "Power.log"},
        {"session beats own Power.log",
         {u + "Power.log", u + "Hearthstone_2024_01_01_10_00_00/Power.log"},
         u + "Hearthstone_2024_01_01_10_00_00/Power.log"},
        {"a file named like a session is no session",
         {u + "Hearthstone_2099", u + "Power.log"},
         u + "Power.log"},
        {"extra folder searched first",
         {"wine/Logs/Hearthstone_2020_01_01_00_00_00/Power.log",
          u + "Hearthstone_2024_01_01_10_00_00/Power.log"},
         "wine/Logs/Hearthstone_2020_01_01_00_00_00/Power.log",
         true},
        {"empty extra folder falls through",
         {"wine/Logs/", u + "Hearthstone_2024_01_01_10_00_00/Power.log"},
         u + "Hearthstone_2024_01_01_10_00_00/Power.log",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogHome home;
        std::optional<ScopedEnv> extra;
        if (c.extra_dir) extra.emplace(kExtraLogDirEnv, (home.home.path() / "wine" / "Logs").string());
        for (const std::string& entry : c.layout) {
            fs::path path = home.home.path() / entry;
            if (entry.back() == '/') {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                testing::write_text(path, "x\n");
            }
        }
        std::optional<fs::path> found = find_power_log();
        if (c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, home.home.path() / *c.expected);
        } else {
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

TEST(CandidateLogDirs, HomeFoldersOnlyWithAUsableHome) {
    ScopedEnv extra(kExtraLogDirEnv, std::nullopt);
    {
        ScopedEnv home("HOME", "/home/player");
        std::vector<fs::path> expected = {"/Applications/Hearthstone/Logs", "/home/player/Library/Logs/Unity",
                                          "/Library/Logs/Unity"};
        EXPECT_EQ(candidate_log_dirs(), expected);
    }
    for (std::optional<std::string> home :
         {std::optional<std::string>(), std::optional<std::string>("/home/\xff")}) {
        ScopedEnv env("HOME", home);
        EXPECT_EQ(candidate_log_dirs(), std::vector<fs::path>{"/Applications/Hearthstone/Logs"});
    }
}

uint64_t start_offset_of(const std::string& content) {
    TempDir dir;
    fs::path path = dir.path() / "Power.log";
    testing::write_text(path, content);
    int fd = ::open(path.c_str(), O_RDONLY);
    uint64_t offset = find_start_offset(fd);
    ::close(fd);
    return offset;
}

TEST(FindStartOffset, StartsAtTheLastCountingCreateGameLine) {
    struct Case {
        const char* name;
        std::string content;
        uint64_t expected;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ten bytes", "CREATE_GAM", 0},
        {"no create game", "a\nb\nc\n", 0},
        {"last of two", "x\nGameState CREATE_GAME\ny\nGameState CREATE_GAME\nz\n", 26},
        {"PowerTaskList line does not count", "pre\nGameState CREATE_GAME\nPowerTaskList - CREATE_GAME\n", 4},
        {"PowerTaskList after CREATE_GAME counts", "pre\nCREATE_GAME PowerTaskList\n", 4},
        {"CREATE_GAME on the first line", "CREATE_GAME\nmore\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(start_offset_of(c.content), c.expected);
    }
}

TEST(FindStartOffset, RealLogSkipsItsPowerTaskListCreateGame) {
    std::string text = testing::read_text(testing::fixture_log("enUS-134558-vs-ai-wild-win.power.log"));
    size_t at = text.find("GameState.DebugPrintPower() - CREATE_GAME");
    ASSERT_NE(at, std::string::npos);
    size_t line_start = text.rfind('\n', at) + 1;
    ASSERT_NE(text.find("PowerTaskList.DebugPrintPower() -     CREATE_GAME"), std::string::npos);
    EXPECT_EQ(start_offset_of(text), line_start);
}

TEST(FindStartOffset, CreateGameInTheCutFirstLineOfTheWindowStartsAtTheWindow) {
    std::string content = "x\n" + std::string(100, 'y') + "CREATE_GAME";
    content += std::string(kStartScanWindowBytes - 50, 'z');
    content += "\n";
    EXPECT_EQ(start_offset_of(content), content.size() - kStartScanWindowBytes);
}

TEST(LogTail, ChunksCutAnywhereReachTheReaderAsWholeLinesOnce) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    testing::write_text(log, "");
    size_t name_at = 0;
    const std::string content = chinese_fixture(&name_at);
    ASSERT_NE(name_at, std::string::npos);

    // Chunk ends at random places, one of them inside the first character
    // of the Chinese name and one between a '\r' and its '\n'.
    std::mt19937 random(20240501);
    std::vector<size_t> cuts = {name_at + 1, content.find("\r\n") + 1};
    for (size_t at = 0; at < content.size(); at += 1 + random() % 3000) cuts.push_back(at);
    cuts.push_back(content.size());
    std::sort(cuts.begin(), cuts.end());

    ConsoleCapture console;
    LogTail tail;
    std::vector<std::string> seen;
    size_t written = 0;
    for (size_t cut : cuts) {
        append(log, std::string_view(content).substr(written, cut - written));
        written = cut;
        ASSERT_NE(check_log_tail(tail, false), TailCheck::NothingToRead);
        for (auto& line : read_all(tail)) {
            ASSERT_EQ(line.back(), '\n');
            seen.push_back(std::move(line));
        }
        // The position never runs ahead of, or behind, what was handed out.
        size_t handed = 0;
        for (const auto& line : seen) handed += line.size();
        ASSERT_EQ(tail.read_position, handed);
    }
    EXPECT_EQ(seen, split_lines(content));
    auto lines = console.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[Tracker] Switching to latest Power.log: " + log.string());
}

TEST(LogTail, LinesOfEveryLengthAcrossBufferFills) {
    // Empty lines, lines packed several to a 64-byte block, lines longer
    // than the 8 KiB buffer, and a non-ASCII byte here and there.
    std::mt19937 random(99);
    std::string content;
    for (int i = 0; i < 3000; ++i) {
        size_t length = random() % 8 == 0 ? random() % 20000 : random() % 12;
        std::string line(length, static_cast<char>('a' + i % 26));
        if (i % 97 == 0) line += "名";
        content += line + (i % 5 == 0 ? "\r\n" : "\n");
    }
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    testing::write_text(log, content);
    ConsoleCapture console;
    LogTail tail;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    EXPECT_EQ(read_all(tail), split_lines(content));
    EXPECT_EQ(tail.read_position, content.size());
}

TEST(LogTail, InvalidCompleteLineIsSkippedWholeAndHalfCharactersWait) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    const std::string bad = "bad \xff\xfe line\r\n";
    testing::write_text(log, "ok\n" + bad + "next\n名");
    // "名" is three bytes: leave the last one unwritten.
    std::string half_line = "玩家 名";
    half_line.pop_back();
    append(log, half_line);

    ConsoleCapture console;
    LogTail tail;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    // The read goes on after the skipped line in the same call; the
    // half-written line waits for its last byte and its line end.
    EXPECT_EQ(read_all(tail), (std::vector<std::string>{"ok\n", "next\n"}));
    EXPECT_EQ(tail.read_position, 3 + bad.size() + 5);
    auto lines = console.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              (ConsoleLine{Stream::Err, "[Tracker] Error reading line: stream did not contain valid UTF-8"}));
    append(log, "\x8d\r");
    EXPECT_TRUE(read_all(tail).empty());
    append(log, "\n");
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"名玩家 名\r\n"});
}

// Thousands of invalid lines between two games cost no ticks: one read
// skips each with its message and hands out every valid line after them.
TEST(LogTail, ManyInvalidLinesAreSkippedInOneRead) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    std::string content = "first\n";
    for (int i = 0; i < 2000; ++i) content += "garbage \xc3\x28 " + std::to_string(i) + "\n";
    content += "second\nthird\n";
    testing::write_text(log, content);
    ConsoleCapture console;
    LogTail tail;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    EXPECT_EQ(read_all(tail), (std::vector<std::string>{"first\n", "second\n", "third\n"}));
    EXPECT_EQ(tail.read_position, content.size());
    EXPECT_EQ(console.count("[Tracker] Error reading line: stream did not contain valid UTF-8"), 2000u);
}

// An unfinished line is kept, not read again from its start at every read,
// and a line over the cap is dropped with one message as it passes the cap;
// reading goes on after its end. The position counts only whole lines.
TEST(LogTail, AnOverlongLineIsDroppedOnceAndReadingGoesOn) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    testing::write_text(log, "before\n");
    ConsoleCapture console;
    LogTail tail;
    tail.max_line_bytes = 64 * 1024;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"before\n"});
    console.take();

    // Half of the cap arrives: kept, nothing handed out, the offset past it.
    const std::string half(32 * 1024, 'x');
    append(log, half);
    EXPECT_TRUE(read_all(tail).empty());
    EXPECT_EQ(tail.read_position, 7u);
    EXPECT_EQ(tail.file_offset, 7u + half.size());
    EXPECT_EQ(tail.line, half);

    // Past the cap: one message, nothing kept, however much more comes.
    for (int i = 0; i < 8; ++i) {
        append(log, std::string(40 * 1024, 'y'));
        EXPECT_TRUE(read_all(tail).empty());
        EXPECT_EQ(tail.line.capacity() <= tail.max_line_bytes, true);
    }
    const std::vector<ConsoleLine> dropped = {
        {Stream::Err, "[Tracker] Error reading line: line longer than 65536 bytes, skipped"}};
    EXPECT_EQ(console.take(), dropped);

    // Its end arrives with the next lines: they are read, and the position
    // is past the dropped line.
    append(log, "zzz\nafter\n");
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"after\n"});
    EXPECT_EQ(tail.read_position, fs::file_size(log));
    EXPECT_TRUE(console.take().empty());

    // A complete line over the cap inside one read is dropped the same way.
    append(log, std::string(70 * 1024, 'w') + "\nlast\n");
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"last\n"});
    EXPECT_EQ(console.take(), dropped);
}

// A Power.log that is a FIFO is refused at the switch without waiting for a
// writer; the watcher keeps ticking.
TEST(LogTail, AFifoAtThePathIsRefusedWithoutBlocking) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    testing::HostileFifo fifo(log);
    ConsoleCapture console;
    LogTail tail;
    EXPECT_EQ(check_log_tail(tail, false), TailCheck::NothingToRead);
    EXPECT_EQ(console.take(), (std::vector<ConsoleLine>{
                                  {Stream::Out, "[Tracker] Switching to latest Power.log: " + log.string()},
                                  {Stream::Err, "[Tracker] Failed to open Power.log: not a regular file"},
                              }));
}

// The game's log moved aside and a new one made at the same path mid-game:
// what the old file still held is read first, then the new file from its
// very start, after the switch message. Before, the new file was taken for
// the old one truncated, and the old file was read again from 0.
TEST(LogTail, ANewFileAtTheFollowedPathIsFollowedFromItsStart) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    testing::write_text(log, "old one\nold two\n");
    ConsoleCapture console;
    LogTail tail;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    EXPECT_EQ(read_all(tail).size(), 2u);
    console.take();

    append(log, "old three\n");
    fs::rename(log, log.string() + ".1");
    testing::write_text(log, "new one\n");
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Replaced);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"old three\n"});
    ASSERT_EQ(follow_replaced_log(tail), TailCheck::Switched);
    EXPECT_EQ(tail.read_position, 0u);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"new one\n"});
    EXPECT_EQ(console.take(),
              (std::vector<ConsoleLine>{
                  {Stream::Out, "[Tracker] Switching to latest Power.log: " + log.string()}}));

    // From then on the new file is the followed one.
    append(log, "new two\n");
    EXPECT_EQ(check_log_tail(tail, false), TailCheck::Read);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"new two\n"});
}

// Truncated and at once written past the old offset, the file is not
// shorter than what was read, but its first bytes changed: it is read again
// from 0. Before, reading went on mid-file in the new content.
TEST(LogTail, AFileRewrittenPastTheOldOffsetIsReadFromTheStart) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    testing::write_text(log, "D 10:00:00 first game\n");
    ConsoleCapture console;
    LogTail tail;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    EXPECT_EQ(read_all(tail).size(), 1u);
    console.take();

    const std::string rewritten = "D 11:00:00 second game, a longer first line\nD 11:00:01 more\n";
    {
        std::ofstream out(log, std::ios::binary | std::ios::trunc);  // same file, truncated in place
        out << rewritten;
    }
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Read);
    EXPECT_EQ(
        console.take(),
        (std::vector<ConsoleLine>{
            {Stream::Out, "[Tracker] Detected log truncation from 22 to 60 bytes. Resetting offset to 0."}}));
    EXPECT_EQ(read_all(tail), split_lines(rewritten));

    // A file that only grows keeps its first bytes and is never restarted.
    append(log, "D 11:00:02 grows\n");
    EXPECT_EQ(check_log_tail(tail, false), TailCheck::Read);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"D 11:00:02 grows\n"});
    EXPECT_TRUE(console.take().empty());
}

TEST(LogTail, ShrunkFileIsReadAgainFromTheStart) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    testing::write_text(log, "line one\nline two\n");
    ConsoleCapture console;
    LogTail tail;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    EXPECT_EQ(read_all(tail).size(), 2u);
    console.take();

    // Replaced in place by a shorter file, as when the log is rewritten.
    testing::write_text(log, "fresh\n");
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Read);
    const std::vector<ConsoleLine> truncation = {
        {Stream::Out, "[Tracker] Detected log truncation from 18 to 6 bytes. Resetting offset to 0."}};
    EXPECT_EQ(console.take(), truncation);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"fresh\n"});
    EXPECT_EQ(tail.read_position, 6u);
}

TEST(LogTail, DiscoveryFollowsANewerSessionAndLetsGoWhenItHasNoLog) {
    LogHome home;
    fs::path first = home.session("2024_05_01_10_00_00");
    testing::write_text(first, "first\n");
    ConsoleCapture console;
    LogTail tail;
    ASSERT_EQ(check_log_tail(tail, false), TailCheck::Switched);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"first\n"});

    fs::path second = home.session("2024_05_02_10_00_00");
    testing::write_text(second, "second\n");
    // Between discoveries the followed file stays.
    EXPECT_EQ(check_log_tail(tail, false), TailCheck::Read);
    ASSERT_EQ(check_log_tail(tail, true), TailCheck::Switched);
    EXPECT_EQ(*tail.path, second);
    EXPECT_EQ(read_all(tail), std::vector<std::string>{"second\n"});

    // A newer session whose Power.log does not exist yet closes the file.
    fs::create_directories(home.unity / "Hearthstone_2024_05_03_10_00_00");
    EXPECT_EQ(check_log_tail(tail, true), TailCheck::NothingToRead);
    EXPECT_FALSE(tail.path.has_value());
    EXPECT_EQ(tail.fd, -1);
    EXPECT_EQ(console.take(),
              (std::vector<ConsoleLine>{
                  {Stream::Out, "[Tracker] Switching to latest Power.log: " + first.string()},
                  {Stream::Out, "[Tracker] Switching to latest Power.log: " + second.string()},
              }));
}

TEST(LogTail, UnopenableFileReportsAtEveryDiscovery) {
    LogHome home;
    fs::path log = home.session("2024_05_01_10_00_00");
    // A socket exists but cannot be opened as a file, whoever runs the test.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(log.string().size(), sizeof address.sun_path);
    ::strcpy(address.sun_path, log.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    ConsoleCapture console;
    LogTail tail;
    const std::vector<ConsoleLine> expected = {
        {Stream::Out, "[Tracker] Switching to latest Power.log: " + log.string()},
        {Stream::Err, "[Tracker] Failed to open Power.log: No such device or address (os error 6)"},
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(check_log_tail(tail, false), TailCheck::NothingToRead);
        EXPECT_EQ(console.take(), expected);
    }
    ::close(sock);
}

TEST(PathTextLossy, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text_lossy("/logs/炉石/Power.log"), "/logs/炉石/Power.log");
    EXPECT_EQ(path_text_lossy("/a\xff/b"), "/a\xEF\xBF\xBD/b");
}

}  // namespace
}  // namespace tarnwick::tracker
