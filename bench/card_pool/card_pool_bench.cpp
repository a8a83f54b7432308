// get_card_pool for every card of the built-in database with a mid-game
// context: the median and 99th percentile per card, on the built-in data and
// on a 36,000-record synthetic database (copies of the built-in records under
// new ids) to show how the catalogue scans grow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "card_data/store.hpp"
#include "card_db/builtin.hpp"
#include "card_pool/resolve.hpp"

namespace {

using namespace tarnwick;
using card_pool::SummonPoolContext;

// The synthetic map is filled until its size reaches exactly this count, and the built-in records
// it starts from count toward it.
constexpr size_t kSyntheticRecords = 36'000;

// A context as the tracker would send it a few turns into a match.
SummonPoolContext mid_game_context(const std::vector<std::string>& ids) {
    // Each field takes a fixed slice of the sorted ids by position: deck 0–19, hand 20–24, board
    // 25–27, dead 28–31, opponent board 32–33 and opponent dead 34–36. So ids must hold at least
    // 37 entries. dead_this_turn and damaged_board repeat the first dead id and the first board
    // id.
    SummonPoolContext context;
    auto slice = [&](size_t from, size_t count) {
        return std::vector<std::string>(ids.begin() + from, ids.begin() + from + count);
    };
    context.deck = slice(0, 20);
    context.hand = slice(20, 5);
    context.board = slice(25, 3);
    context.dead = slice(28, 4);
    context.dead_this_turn = slice(28, 1);
    context.discarded = std::vector<std::string>{};
    context.damaged_board = slice(25, 1);
    context.opponent_board = slice(32, 2);
    context.opponent_dead = slice(34, 3);
    context.played_created = std::vector<std::string>{};
    // Costs come from the index: hand ids 20 to 24 get 6, 0, 1, 2, 3 (i % 7), and board ids 25 to
    // 27 get 0, 1, 2 (i % 5).
    for (size_t i = 20; i < 25; ++i) context.hand_costs[ids[i]] = {static_cast<uint32_t>(i % 7)};
    for (size_t i = 25; i < 28; ++i) context.board_costs[ids[i]] = {static_cast<uint32_t>(i % 5)};
    context.hero_class = "MAGE";
    context.hand_size = 5;
    context.armor = 4;
    context.weapon_attack = 0;
    context.mana = 6;
    context.corpses = 3;
    context.spell_damage = 1;
    return context;
}

// Keeps only records whose collectible compares equal to true, then sorts the ids so the context
// slices and ids.front() pick the same cards on every run, whatever order the map holds.
std::vector<std::string> collectible_ids(const card_db::CardMetaMap& records) {
    std::vector<std::string> ids;
    for (const auto& [id, record] : records)
        if (record.collectible == true) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Copies the built-in card data state, swaps in the given records and revision, and installs the
// result through the test hook before any pool is asked.
void install(card_db::CardMetaMap records, const std::string& revision) {
    auto state = std::make_shared<card_data::CardDataState>(card_data::builtin_card_data_state());
    state->revision = revision;
    state->metadata = std::make_shared<const card_data::CardMetadata>(std::move(records));
    card_data::install_card_data_for_test(std::move(state));
}

// One pass over every id; per-card times go into the counters.
void run_over_ids(benchmark::State& state, const std::vector<std::string>& ids) {
    const SummonPoolContext context = mid_game_context(ids);
    std::vector<double> micros;
    micros.reserve(ids.size());
    size_t pools = 0;
    for (auto _ : state) {
        // Only the last pass's times are kept for the percentiles. pools adds up over every pass
        // and is divided by the iteration count at the end.
        micros.clear();
        for (const std::string& id : ids) {
            auto start = std::chrono::steady_clock::now();
            auto pool = card_pool::get_card_pool(id, "STANDARD", context);
            auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(pool);
            pools += pool.has_value();
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    // Indexes into the sorted times: with 1,000 cards the median is element 500 and p99 is element
    // 990.
    std::sort(micros.begin(), micros.end());
    state.counters["cards"] = static_cast<double>(ids.size());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
    state.counters["pools_per_pass"] = static_cast<double>(pools) / static_cast<double>(state.iterations());
}

void BM_GetCardPoolBuiltIn(benchmark::State& state) {
    card_db::CardMetaMap records = card_db::parse_builtin_metadata();
    const std::vector<std::string> ids = collectible_ids(records);
    install(std::move(records), std::string(card_data::kBundledRevision));
    run_over_ids(state, ids);
}
// Each of the three iterations is a full pass over every collectible id.
BENCHMARK(BM_GetCardPoolBuiltIn)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GetCardPoolSynthetic36k(benchmark::State& state) {
    card_db::CardMetaMap builtin = card_db::parse_builtin_metadata();
    // The queried ids stay the built-in collectible ones; only the catalogue behind them grows.
    const std::vector<std::string> ids = collectible_ids(builtin);
    card_db::CardMetaMap records = builtin;
    // Copies go under prefixed ids, e.g. copy 0 of X becomes SYN0_X. The inner loop stops mid-copy
    // once the size reaches 36,000.
    for (size_t copy = 0; records.size() < kSyntheticRecords; ++copy)
        for (const auto& [id, record] : builtin) {
            if (records.size() >= kSyntheticRecords) break;
            records.emplace("SYN" + std::to_string(copy) + "_" + id, record);
        }
    install(std::move(records), "synthetic-36k");
    run_over_ids(state, ids);
}
BENCHMARK(BM_GetCardPoolSynthetic36k)->Iterations(1)->Unit(benchmark::kMillisecond);

// A deck summon pool asked with a deck list of N copies of one id (a
// hostile or broken caller): the time grows with N, not with N times the
// catalogue.
void BM_DeckPoolWithOneRepeatedDeckId(benchmark::State& state) {
    card_db::CardMetaMap records = card_db::parse_builtin_metadata();
    std::string deck_card;
    // Chooses the smallest id among records that have a summon rule whose source is "deck", so the
    // same card is picked whatever order the map iterates in.
    for (const auto& [id, record] : records) {
        const bool from_deck = std::any_of(record.summon_pools.begin(), record.summon_pools.end(),
                                           [](const auto& rule) { return rule.source == "deck"; });
        if (from_deck && (deck_card.empty() || id < deck_card)) deck_card = id;
    }
    const std::vector<std::string> ids = collectible_ids(records);
    install(std::move(records), std::string(card_data::kBundledRevision));
    // The records are already installed when no such card exists; the run is then marked as an
    // error before any timing.
    if (deck_card.empty()) {
        state.SkipWithError("no card of the built-in data summons from the deck");
        return;
    }
    // The deck list is state.range(0) copies of the first sorted collectible id, 1,000 or
    // 1,000,000 as registered below.
    const std::vector<std::string> deck(static_cast<size_t>(state.range(0)), ids.front());
    for (auto _ : state) {
        auto pool = card_pool::get_card_pool(deck_card, "STANDARD", deck, std::nullopt);
        benchmark::DoNotOptimize(pool);
    }
    state.counters["deck_entries"] = static_cast<double>(deck.size());
}
BENCHMARK(BM_DeckPoolWithOneRepeatedDeckId)
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
