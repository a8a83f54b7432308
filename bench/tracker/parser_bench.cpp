// parse_line over every fixture log concatenated, one line at a time with
// the game state's write lock taken per line, as the watcher does. Reports
// lines per second (items) and bytes per second. Target: at least 1,000,000
// lines per second on one core. Card look-ups answer from the built-in card
// data, as they do before the first sync.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "card_data/store.hpp"
#include "tracker/matches/finalize.hpp"
#include "tracker/parser/parser.hpp"
#include "tracker/state/game_state.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace tarnwick::tracker;

namespace {

struct Corpus {
    std::string text;
    std::vector<std::string_view> lines;  // with their line ends
};

const Corpus& corpus() {
    static const Corpus loaded = [] {
        Corpus c;
        std::vector<fs::path> logs;
        for (const auto& entry :
             fs::directory_iterator(fs::path(TARNWICK_SOURCE_DIR) / "tests/fixtures/logs")) {
            if (entry.path().extension() == ".log") logs.push_back(entry.path());
        }
        std::sort(logs.begin(), logs.end());
        for (const auto& path : logs) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream out;
            out << in.rdbuf();
            c.text += out.str();
            if (!c.text.empty() && c.text.back() != '\n') c.text += "\r\n";
        }
        std::size_t start = 0;
        while (start < c.text.size()) {
            std::size_t end = c.text.find('\n', start);
            end = end == std::string::npos ? c.text.size() : end + 1;
            c.lines.push_back(std::string_view(c.text).substr(start, end - start));
            start = end;
        }
        return c;
    }();
    return loaded;
}

void BM_ParseFixtureLogs(benchmark::State& run) {
    card_data::install_card_data_for_test(
        std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
    const Corpus& c = corpus();
    set_match_closer(finalize_match);
    SharedGameState shared;
    shared.state = new_game_state();
    PowerParser parser;
    int64_t changed = 0;
    for (auto _ : run) {
        for (std::string_view line : c.lines) {
            std::unique_lock lock(shared.lock);
            changed += parse_line(parser, line, shared.state) == Effect::SnapshotDue ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(changed);
    run.SetItemsProcessed(run.iterations() * static_cast<int64_t>(c.lines.size()));
    run.SetBytesProcessed(run.iterations() * static_cast<int64_t>(c.text.size()));
    run.counters["lines"] = static_cast<double>(c.lines.size());
}
BENCHMARK(BM_ParseFixtureLogs)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
