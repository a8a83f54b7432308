/*
 * Tests how game process ids are found. parse_pid_lines turns pgrep-style output into unique
 * 32-bit ids, and run_program reports exit status and output, or an error when the program cannot
 * start. probe_game_pids tells "no game" (ok, empty) apart from a probe that could not run
 * (error), while find_game_pids turns such errors into an empty list. Two process names are tried,
 * the second only when the first yields nothing, and GameProcessLock sets
 * TARNWICK_TEST_GAME_ANCESTOR so that only this process's descendants count.
 */
#include "game/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "game/stand_in_game.hpp"
#include "support/test_support.hpp"

namespace tarnwick::game {
namespace {

using testing::GameProcessLock;
using testing::ScopedEnv;
using testing::StandInGame;
using testing::TempDir;

// Ids come back as uint32_t, so the pid is cast before comparing.
bool contains(const std::vector<uint32_t>& ids, pid_t pid) {
    return std::find(ids.begin(), ids.end(), static_cast<uint32_t>(pid)) != ids.end();
}

TEST(ParsePidLines, KeepsOnlyUnsignedDecimalLinesOnce) {
    struct Case {
        std::string output;
        std::vector<uint32_t> expected;
    };
    // Spaces, tabs, CR and one leading '+' are trimmed or accepted, and repeats are kept once in
    // first-seen order ("5,5,6,5" gives 5,6). Negatives, trailing letters, blank lines, "+-" and
    // 4294967296 (one past the 32-bit maximum) are dropped. Leading zeros and a last line with no
    // newline are read, and 4294967295 is the largest id kept.
    const Case cases[] = {
        {"", {}},
        {"123\n456\n", {123, 456}},
        {"  +7 \r\n\t8\n", {7, 8}},
        {"5\n5\n6\n5\n", {5, 6}},
        {"-1\n12a\nabc\n\n4294967296\n+-3\n", {}},
        {"00000000001\n", {1}},
        {"4294967295", {4294967295u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_pid_lines(c.output), c.expected);
    }
}

TEST(RunProgram, ReportsExitStatusOutputAndStartFailure) {
    // The output has no trailing newline and is kept byte for byte; a non-zero exit is a result,
    // not an error.
    auto echo = run_program("sh", {"-c", "printf 'a\\nb'; exit 3"});
    ASSERT_TRUE(echo.ok()) << echo.error();
    EXPECT_EQ(echo->exit_status, 3);
    EXPECT_EQ(echo->standard_output, "a\nb");

    auto missing = run_program("tarnwick-no-such-program", {});
    ASSERT_FALSE(missing.ok());
    // A program not on PATH fails to start, and the error carries the system's text for a missing
    // file.
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST(ProbeGamePids, FindsAStandInGameByEitherName) {
    GameProcessLock lock;
    for (const char* name : {"Hearthstone", "炉石传说"}) {
        SCOPED_TRACE(name);
        StandInGame game(name);
        auto pids = probe_game_pids();
        ASSERT_TRUE(pids.ok()) << pids.error();
        EXPECT_TRUE(contains(*pids, game.pid()));
        // Both the strict probe and the error-folding lookup must find the process under either
        // name.
        EXPECT_TRUE(contains(find_game_pids(), game.pid()));
    }
}

TEST(ProbeGamePids, TheSecondNameIsAskedOnlyWhenTheFirstFindsNothing) {
    GameProcessLock lock;
    StandInGame english("Hearthstone");
    StandInGame chinese("炉石传说");
    auto pids = find_game_pids();
    EXPECT_TRUE(contains(pids, english.pid()));
    // While a process of the first name exists, the second name is not asked, so its process stays
    // unseen.
    EXPECT_FALSE(contains(pids, chinese.pid()));
    english.end();
    pids = find_game_pids();
    EXPECT_TRUE(contains(pids, chinese.pid()));
}

TEST(ProbeGamePids, FindsTheWindowsBuildUnderWine) {
    GameProcessLock lock;
    StandInGame game("Hearthstone.exe");
    EXPECT_TRUE(contains(find_game_pids(), game.pid()));
}

TEST(ProbeGamePids, TellsNoGameApartFromAProbeThatCouldNotRun) {
    GameProcessLock lock;
    {
        // The process is killed and reaped at once, so no process of that name exists.
        StandInGame game;
        game.end();
        auto pids = probe_game_pids();
        ASSERT_TRUE(pids.ok()) << pids.error();
        EXPECT_TRUE(pids->empty());
    }
    TempDir empty_path;
    // With PATH naming an empty folder, pgrep cannot be found: the probe errors and find_game_pids
    // gives an empty list.
    ScopedEnv path("PATH", empty_path.path().string());
    auto pids = probe_game_pids();
    EXPECT_FALSE(pids.ok());
    EXPECT_TRUE(find_game_pids().empty());
}

TEST(ProbeGamePids, APgrepThatHangsIsEndedWithWhatItStartedAndAnswersNothing) {
    // pgrep's stand-in starts a child that would hold its output, then waits.
    TempDir tools;
    const auto child_file = tools.path() / "child";
    testing::write_text(tools.path() / "pgrep",
                        "#!/bin/sh\nsleep 600 &\necho $! > '" + child_file.string() + "'\nwait\n");
    std::filesystem::permissions(tools.path() / "pgrep", std::filesystem::perms::owner_all);
    // Put first in PATH so the script shadows the real pgrep.
    ScopedEnv path("PATH", tools.path().string() + ":" + std::getenv("PATH"));
    auto pids = probe_game_pids();
    ASSERT_FALSE(pids.ok());
    EXPECT_EQ(pids.error(), "pgrep did not end within 3000 ms");
    const pid_t child = static_cast<pid_t>(std::stol(testing::read_text(child_file)));
    // The background sleep must also end, which shows the timed-out probe ends the processes pgrep
    // started and not pgrep alone.
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(child); }, 10.0))
        << "the stand-in's child outlived it";
}

TEST(ProbeGamePids, UnderTheTestVariableOnlyDescendantsOfItsProcessCount) {
    GameProcessLock lock;  // names this test process
    // Started through sh and left to init, so it is not this process's descendant.
    testing::OutsideGame outside("Hearthstone");
    StandInGame own("Hearthstone");
    auto pids = find_game_pids();
    EXPECT_TRUE(contains(pids, own.pid()));
    EXPECT_FALSE(contains(pids, outside.pid()));

    {
        // Without the variable every process of the name counts, as for a
        // player.
        ScopedEnv unset("TARNWICK_TEST_GAME_ANCESTOR", std::nullopt);
        pids = find_game_pids();
        EXPECT_TRUE(contains(pids, own.pid()));
        EXPECT_TRUE(contains(pids, outside.pid()));
    }
    // An empty value, zero, a non-number and a value too large for a pid each give an ok, empty
    // answer, not the unfiltered list.
    for (const char* value : {"", "0", "x12", "99999999999"}) {
        SCOPED_TRACE(value);
        ScopedEnv odd("TARNWICK_TEST_GAME_ANCESTOR", value);
        auto none = probe_game_pids();
        ASSERT_TRUE(none.ok()) << none.error();
        EXPECT_TRUE(none->empty());
    }

    // The second name is asked when the first finds only outside processes.
    StandInGame chinese("炉石传说");
    // Now the first name finds only the outside process, which does not count, so the second name
    // is asked.
    own.end();
    pids = find_game_pids();
    EXPECT_TRUE(contains(pids, chinese.pid()));
    EXPECT_FALSE(contains(pids, outside.pid()));
}

}  // namespace
}  // namespace tarnwick::game
