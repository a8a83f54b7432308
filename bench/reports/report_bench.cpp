// The report bodies and the deck id of one match with a 30-card deck, the
// work each report thread and each backfilled record does before its
// requests.
#include <benchmark/benchmark.h>

#include "reports/match_report.hpp"

namespace {

using namespace tarnwick;

// Fifteen deck entries; i divisible by 3 gives an EX1_ id, others CORE_CS2_, e.g. i=0 gives
// EX1_100 and i=1 gives CORE_CS2_101.
tracker::MatchRecord constructed_match() {
    tracker::MatchRecord record;
    record.id = "match-1";
    record.format = "FT_STANDARD";
    record.match_type = "GT_RANKED";
    record.player_class = "MAGE";
    record.opponent_class = "WARRIOR";
    record.result = "WON";
    record.turns = 11;
    record.created_at = 1'700'000'000;
    for (int i = 0; i < 15; ++i) {
        record.deck_cards.push_back(
            {(i % 3 ? "CORE_CS2_" : "EX1_") + std::to_string(100 + i), "Card", std::nullopt, 3, "COMMON", 2});
    }
    // Four mulligan entries whose flag is true for even i.
    for (int i = 0; i < 4; ++i)
        record.mulligan_cards.push_back({"CS2_" + std::to_string(100 + i), i % 2 == 0});
    record.deck_complete = true;
    return record;
}

void BM_DeckId(benchmark::State& state) {
    // Built once outside the loop, so only the id computation is timed.
    const auto record = constructed_match();
    for (auto _ : state) benchmark::DoNotOptimize(reports::deck_id(record));
}
BENCHMARK(BM_DeckId)->Unit(benchmark::kMicrosecond);

void BM_ReportBodies(benchmark::State& state) {
    const auto record = constructed_match();
    for (auto _ : state) {
        // dump is inside the loop, so serializing to text is timed along with building.
        auto deck = reports::build_deck_report(record, "client").dump();
        // The third argument is a 64-character string of 'd'.
        auto match = reports::build_match_report(record, "client", std::string(64, 'd'))->dump();
        benchmark::DoNotOptimize(deck);
        benchmark::DoNotOptimize(match);
    }
}
BENCHMARK(BM_ReportBodies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
