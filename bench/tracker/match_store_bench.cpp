// save_match into a full history of 200 records and get_recent_matches over
// it. Each record carries a 30-card deck, as a real constructed deck does, so
// the file is the size a long-time player's history reaches.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/atomic_write.hpp"
#include "tracker/match_fixtures.hpp"
#include "tracker/matches/match_commands.hpp"
#include "tracker/matches/match_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::tracker;

constexpr int kDeckSize = 30;

// A data directory under a fresh HOME, holding a full history.
struct FullHistory {
    fs::path home;
    fs::path folder;

    FullHistory() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        ::setenv("HOME", home.c_str(), 1);
        folder = home / "Library" / "Application Support" / "com.tarnwick.app";
        fs::create_directories(folder);
        std::vector<MatchRecord> history;
        for (uint64_t n = kMaxStoredMatches; n >= 1; --n) {
            history.push_back(testing::numbered_record(n, kDeckSize));
            history.back().telemetry_id = "m_t" + std::to_string(n);
        }
        (void)tarnwick::write_file_atomically(folder / kMatchesFileName, write_match_records(history));
        testing::install_test_cards();
    }
    ~FullHistory() { fs::remove_all(home); }
};

void BM_SaveMatchIntoFullHistory(benchmark::State& state) {
    FullHistory history;
    uint64_t n = 1000;
    for (auto _ : state) {
        auto saved = save_match(testing::numbered_record(n++, kDeckSize));
        if (!saved.ok()) state.SkipWithError(saved.error().c_str());
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(history.folder / kMatchesFileName));
}
BENCHMARK(BM_SaveMatchIntoFullHistory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_GetRecentMatchesAtFullHistory(benchmark::State& state) {
    FullHistory history;
    for (auto _ : state) {
        nlohmann::ordered_json answer = get_recent_matches(static_cast<uint64_t>(state.range(0)));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_GetRecentMatchesAtFullHistory)
    ->Arg(10)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
