// A writer killed at any moment must leave matches.json whole: either the
// history before the save that was cut off or the one after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "support/test_support.hpp"
#include "tracker/match_fixtures.hpp"
#include "tracker/matches/match_store.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;

constexpr int kDeckSize = 30;  // about 6 KiB a record, so a full history is over 1 MiB

// The child: saves numbered records one after another until it is killed,
// writing one byte to `progress` as it starts and one after each save.
[[noreturn]] void save_forever(const fs::path& folder, uint64_t first, int progress) {
    const char mark = 'x';
    if (::write(progress, &mark, 1) != 1) ::_exit(4);
    for (uint64_t n = first;; ++n) {
        if (!save_match_in(folder, testing::numbered_record(n, kDeckSize)).ok()) ::_exit(3);
        if (n == first && ::write(progress, &mark, 1) != 1) ::_exit(4);
    }
}

// Waits for the child's next progress byte (or for it to end).
void await_progress(int progress) {
    char mark;
    while (::read(progress, &mark, 1) < 0 && errno == EINTR) {
    }
}

TEST(MatchStoreCrash, AWriterKilledAtRandomPointsAlwaysLeavesAWholeHistory) {
    TempDir dir;
    const fs::path file = dir.path() / "matches.json";
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> delay_us(0, 80000);

    size_t previous_count = 0;
    uint64_t previous_newest = 0;
    int runs_that_saved = 0;
    // The delay before the kill counts from the moment the writer runs, not
    // from the fork, so a loaded machine that starts processes slowly still
    // has its kills land inside saves. Every other run counts it from the
    // end of the writer's first save: those runs always get as far as a save,
    // however slow saving is, while the rest can also cut the first one.
    int run = 0;
    for (; run < 300 && runs_that_saved < 40; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const uint64_t first = 1000000 * static_cast<uint64_t>(run + 1);
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            save_forever(dir.path(), first, progress[1]);
        }
        ::close(progress[1]);
        await_progress(progress[0]);
        if (run % 2 == 1) await_progress(progress[0]);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        ::close(progress[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;

        if (!fs::exists(file)) {
            ASSERT_EQ(previous_count, 0u) << "a history that existed is gone";
            continue;
        }
        auto records = read_match_records(read_text(file));
        ASSERT_TRUE(records.ok()) << records.error();
        // Every record is exactly one that some save wrote, newest first, and
        // the history only grows until it reaches the cap.
        uint64_t last = UINT64_MAX;
        for (const MatchRecord& stored : *records) {
            uint64_t n = std::stoull(stored.id.substr(2));
            ASSERT_LT(n, last);
            last = n;
            MatchRecord expected = testing::numbered_record(n, kDeckSize);
            expected.telemetry_id = stored.telemetry_id;
            ASSERT_EQ(stored, expected);
        }
        ASSERT_GE(records->size(), std::min<size_t>(previous_count, kMaxStoredMatches));
        ASSERT_LE(records->size(), kMaxStoredMatches);
        uint64_t newest = records->empty() ? 0 : std::stoull(records->front().id.substr(2));
        ASSERT_GE(newest, previous_newest);
        if (newest >= first) ++runs_that_saved;
        previous_count = records->size();
        previous_newest = newest;
    }
    EXPECT_GE(runs_that_saved, 40) << "only " << runs_that_saved << " of " << run
                                   << " runs got as far as a save";
    EXPECT_TRUE(fs::exists(dir.path() / "matches.json.lock"));

    // The temporaries of killed writers are cleared by the next save.
    ASSERT_TRUE(save_match_in(dir.path(), testing::numbered_record(1, kDeckSize)).ok());
    // (A writer killed while making the client id may leave that file's own
    // temporary, which is not the history's to clear.)
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("matches.") && name.ends_with(".tmp")) << name;
    }
}

}  // namespace
}  // namespace tarnwick::tracker
