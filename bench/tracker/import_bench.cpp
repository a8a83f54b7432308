// Import of past matches: 10 session folders holding 100 finished games in
// all (copies of the real fixture logs), replayed and saved into the match
// history as at a switch to a new Power.log. Reports the time of one whole
// import and how far the process's peak memory grew during it, which must not
// depend on the number of games (one game's lines are held at a time).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tracker/log_watcher/import.hpp"
#include "tracker/matches/match_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::tracker;

constexpr int kSessions = 10;
constexpr int kGamesPerSession = 10;

std::string read_fixture(const char* name) {
    std::ifstream in(fs::path(TARNWICK_SHARED_DIR) / "fixtures" / "logs" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct ImportHome {
    fs::path home;

    ImportHome() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-import-bench-XXXXXX").string();
        home = ::mkdtemp(pattern.data());
        ::setenv("HOME", home.c_str(), 1);
        fs::path logs = home / "Logs";
        ::setenv("TARNWICK_HS_LOG_DIR", logs.c_str(), 1);
        const std::string games[] = {read_fixture("hstd-174258-casual-wild-win.power.log"),
                                     read_fixture("hstd-174258-ranked-standard-loss.power.log"),
                                     read_fixture("hstd-185749-ranked-wild-loss.power.log")};
        for (int s = 0; s < kSessions; ++s) {
            fs::path folder = logs / ("Hearthstone_2025_01_" + std::to_string(10 + s) + "_09_00_00");
            fs::create_directories(folder);
            std::ofstream out(folder / "Power.log", std::ios::binary);
            // The fixtures end without a line end; each game starts on a line of its own.
            for (int g = 0; g < kGamesPerSession; ++g) out << games[g % 3] << '\n';
        }
    }
    ~ImportHome() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};

void BM_ImportHundredGames(benchmark::State& state) {
    ImportHome home;
    long before = peak_rss_kib();
    size_t saved = 0;
    for (auto _ : state) {
        saved = 0;
        import_all_power_logs([&saved](MatchRecord record) {
            ++saved;
            (void)save_match(std::move(record));
        });
    }
    state.counters["games"] = static_cast<double>(saved);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_ImportHundredGames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
