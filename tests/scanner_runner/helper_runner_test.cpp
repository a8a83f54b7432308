// run_scanner_helper with real child processes (the shell stands in for the
// helper), and find_scanner_helper over real folders.
#include "scanner_runner/helper_runner.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/test_support.hpp"
#include "support/x_session.hpp"

namespace tarnwick::scanner_runner {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

Result<std::string> shell(const std::string& script, uint64_t timeout_seconds = 10) {
    return run_scanner_helper("/bin/sh", {"-c", script}, timeout_seconds);
}

// Children of this process that still exist (zombies included).
int child_count() {
    int count = 0;
    const std::string me = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        std::string stat = testing::read_text(std::string("/proc/") + entry->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // ") S PPID ..."
        size_t ppid_start = close + 4;
        size_t ppid_end = stat.find(' ', ppid_start);
        if (ppid_end != std::string::npos && stat.substr(ppid_start, ppid_end - ppid_start) == me) ++count;
    }
    ::closedir(proc);
    return count;
}

TEST(RunScannerHelper, OutputsAndFailures) {
    struct Case {
        std::string script;
        std::optional<std::string> output;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"exit 0", "", std::nullopt},
        {"printf 'a\\377b'",
         "a\xEF\xBF\xBD"
         "b",
         std::nullopt},
        {"printf '{\"success\":true}\\n'; echo noise >&2", "{\"success\":true}\n", std::nullopt},
        {"echo word >&2; exit 3", std::nullopt, "Scanner helper exited with exit status: 3: word"},
        {"kill -9 $$", std::nullopt, "Scanner helper exited with signal: 9 (SIGKILL): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = shell(c.script);
        if (c.output) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(result.value(), *c.output);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
        }
    }
}

TEST(RunScannerHelper, TimeOutKillsTheWholeGroupAndReapsIt) {
    auto start = std::chrono::steady_clock::now();
    auto result = shell("sleep 100", 1);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Scanner helper execution timed out (1.0s)");
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_EQ(child_count(), 0);

    // A grandchild that keeps the pipes open is ended with the group.
    start = std::chrono::steady_clock::now();
    auto grandchild = shell("sleep 100 & sleep 100", 1);
    EXPECT_EQ(grandchild.error(), "Scanner helper execution timed out (1.0s)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    // A helper that ends while its grandchild still holds the pipes gets its
    // output once the time-out ends the group.
    auto lingering = shell("echo done; sleep 100 &", 1);
    ASSERT_TRUE(lingering.ok()) << lingering.error();
    EXPECT_EQ(lingering.value(), "done\n");
    EXPECT_EQ(child_count(), 0);
}

// What a helper started in its group and left running, without a hold on its
// output, ends with the run; a helper's answer is unchanged by it.
TEST(RunScannerHelper, WhatTheHelperLeftInItsGroupEndsWithTheRun) {
    TempDir dir;
    const fs::path child_file = dir.path() / "child";
    auto result = shell("sleep 600 >/dev/null 2>&1 & echo $! > '" + child_file.string() + "'; echo done");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "done\n");
    const pid_t child = static_cast<pid_t>(std::stol(testing::read_text(child_file)));
    const bool ended = testing::wait_until([&] { return !testing::process_running(child); }, 5.0);
    EXPECT_TRUE(ended) << "the helper's child outlived its run";
    if (!ended) ::kill(child, SIGKILL);
}

TEST(RunScannerHelper, DrainsBothPipesWhileTheChildRuns) {
    auto result = shell("head -c 2097152 /dev/zero >&2; head -c 2097152 /dev/zero | tr '\\0' x; exit 0", 30);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().size(), 2097152u);
}

// The most memory this test process has held so far.
uint64_t peak_resident_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// A process of the group is still there and has not ended (a zombie has
// ended; whoever adopted it may be slow to reap it).
bool group_alive(pid_t group) {
    bool alive = false;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        std::string stat = testing::read_text(std::string("/proc/") + entry->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // ") S PPID PGRP ..."
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parent = 0, process_group = 0;
        if (fields >> state >> parent >> process_group && process_group == group && state != 'Z')
            alive = true;
    }
    ::closedir(proc);
    return alive;
}

TEST(RunScannerHelper, EndlessOrHugeOutputIsCappedWithBoundedMemory) {
    struct Case {
        std::string script;
        uint64_t timeout_seconds;
        std::string error;
    };
    const std::string word_of_a_kib(1024, 'e');
    // "x" and then two-byte characters: the first KiB ends inside one, which
    // the quote leaves out whole.
    std::string odd_kib = "x";
    for (int i = 0; i < 511; ++i) odd_kib += "\xC3\xA9";
    const Case cases[] = {
        // Standard output without end, also from a grandchild in the group.
        {"(cat /dev/zero &); cat /dev/zero", 30, "Scanner helper output exceeds 64 MiB"},
        // More than the cap, then a clean exit before the poll saw it.
        {"head -c 70000000 /dev/zero; exit 0", 30, "Scanner helper output exceeds 64 MiB"},
        // Standard error without end: the run ends at its time-out.
        {"cat /dev/zero >&2", 2, "Scanner helper execution timed out (2.0s)"},
        // 100 MB of standard error and a failure: its first KiB is quoted.
        {"head -c 100000000 /dev/zero | tr '\\0' e >&2; exit 3", 30,
         "Scanner helper exited with exit status: 3: " + word_of_a_kib},
        {"printf x >&2; yes \xC3\xA9 | head -c 300000 | tr -d '\\n' >&2; exit 3", 30,
         "Scanner helper exited with exit status: 3: " + odd_kib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        const fs::path group_file = dir.path() / "group";
        auto start = std::chrono::steady_clock::now();
        auto result = shell("echo $$ > '" + group_file.string() + "'; " + c.script, c.timeout_seconds);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_LT(took, std::chrono::seconds(c.timeout_seconds) + 2s);
        EXPECT_LT(peak_resident_bytes(), 200u * 1000 * 1000);
        EXPECT_EQ(child_count(), 0);
        const pid_t group = static_cast<pid_t>(std::stol(testing::read_text(group_file)));
        EXPECT_TRUE(testing::wait_until([&] { return !group_alive(group); }, 5.0));
    }
}

TEST(RunScannerHelper, SpawnFailureNamesTheSystemsText) {
    TempDir dir;
    auto result = run_scanner_helper(dir.path() / "missing", {}, 5);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to spawn helper: No such file or directory (os error 2)");
}

void make_file(const fs::path& path, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(FindScannerHelper, CandidatesInOrderAndOnlyExecutableFiles) {
    TempDir dir;
    ScopedEnv no_setting{"TARNWICK_SCANNER_HELPER", std::nullopt};
    const fs::path exe_dir = dir.path() / "Contents" / "MacOS";
    fs::create_directories(exe_dir);
    EXPECT_FALSE(find_scanner_helper_from(exe_dir));

    // A folder with the helper's name, and a file we may not run, are no helper.
    fs::create_directories(exe_dir / "tarnwick-scanner-mac");
    make_file(exe_dir / "bin" / "tarnwick-scanner-mac", false);
    EXPECT_FALSE(find_scanner_helper_from(exe_dir));

    make_file(dir.path() / "Contents" / "Resources" / "tarnwick-scanner-mac", true);
    EXPECT_EQ(find_scanner_helper_from(exe_dir),
              dir.path() / "Contents" / "Resources" / "tarnwick-scanner-mac");
    make_file(dir.path() / "Contents" / "Resources" / "bin" / "tarnwick-scanner-mac", true);
    EXPECT_EQ(find_scanner_helper_from(exe_dir),
              dir.path() / "Contents" / "Resources" / "bin" / "tarnwick-scanner-mac");
    make_file(exe_dir / "resources" / "bin" / "tarnwick-scanner-mac", true);
    EXPECT_EQ(find_scanner_helper_from(exe_dir), exe_dir / "resources" / "bin" / "tarnwick-scanner-mac");

    // The setting comes after every folder beside the executable.
    const fs::path configured = dir.path() / "elsewhere" / "helper";
    make_file(configured, true);
    ScopedEnv setting{"TARNWICK_SCANNER_HELPER", configured.string()};
    EXPECT_EQ(find_scanner_helper_from(exe_dir), exe_dir / "resources" / "bin" / "tarnwick-scanner-mac");
    EXPECT_EQ(find_scanner_helper_from(std::nullopt), configured);
}

}  // namespace
}  // namespace tarnwick::scanner_runner
