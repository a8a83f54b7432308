// parse_builtin_metadata reads the embedded database in one streaming pass.
// The baseline is a plain nlohmann document-tree parse of the same text (no
// records built at all), so the ratio understates the real gain. Freeing the
// result is left out of both timings. Targets: at least 5x faster than the
// baseline and under 30 ms median.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "card_db/builtin.hpp"

namespace {

void BM_ParseBuiltinMetadata(benchmark::State& state) {
    size_t records = 0;
    for (auto _ : state) {
        auto map = tarnwick::card_db::parse_builtin_metadata();
        records = map.size();
        benchmark::DoNotOptimize(map);
        // Freeing the records is not part of reading them.
        state.PauseTiming();
        map = {};
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(tarnwick::card_db::builtin_metadata_text().size()));
}

void BM_NlohmannDomParse(benchmark::State& state) {
    std::string_view text = tarnwick::card_db::builtin_metadata_text();
    size_t records = 0;
    for (auto _ : state) {
        auto doc = nlohmann::ordered_json::parse(text.begin(), text.end());
        records = doc.size();
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        doc = nullptr;
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_ParseBuiltinMetadata)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
