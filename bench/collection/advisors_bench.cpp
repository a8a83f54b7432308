// The two advisors that answer on the main thread, on a full collection:
// every collectible card of the built-in database with two copies each, and
// twenty decks. Target: under 5 ms each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "card_data/store.hpp"
#include "collection/model.hpp"
#include "disenchant/plan.hpp"
#include "pack_advisor/pack_advisor.hpp"

namespace {

using namespace tarnwick;

constexpr int kDecks = 20;
constexpr int kCardsPerDeck = 30;

struct FullCollection {
    std::vector<collection::Card> cards;
    std::vector<collection::Deck> decks;
    FullCollection() {
        auto data = card_data::current_card_data();
        for (const auto& [id, meta] : *data->metadata)
            if (meta.collectible.value_or(false)) cards.push_back(collection::build_collection_card(id, 2, 0));
        for (int d = 0; d < kDecks; ++d) {
            collection::Deck deck{std::to_string(d), "Deck", {}, std::nullopt};
            for (int c = 0; c < kCardsPerDeck; ++c) deck.card_ids.push_back(cards[(d * kCardsPerDeck + c) % cards.size()].id);
            decks.push_back(std::move(deck));
        }
    }
};

const FullCollection& full() {
    static const FullCollection collection;
    return collection;
}

void BM_EvaluateAggressive(benchmark::State& state) {
    const auto& c = full();
    disenchant::AggressiveStrategyConfig config{
        true, {collection::Rarity::Legendary, collection::Rarity::Epic, collection::Rarity::Rare, collection::Rarity::Common},
        false};
    for (auto _ : state)
        benchmark::DoNotOptimize(disenchant::serialize_disenchant_plan(disenchant::evaluate_aggressive(c.cards, c.decks, config)).dump());
    state.counters["cards"] = static_cast<double>(c.cards.size());
}

void BM_EvaluateAggressivePlanOnly(benchmark::State& state) {
    const auto& c = full();
    disenchant::AggressiveStrategyConfig config{
        true, {collection::Rarity::Legendary, collection::Rarity::Epic, collection::Rarity::Rare, collection::Rarity::Common},
        false};
    for (auto _ : state) benchmark::DoNotOptimize(disenchant::evaluate_aggressive(c.cards, c.decks, config));
}

void BM_PackAdvisorData(benchmark::State& state) {
    const auto& c = full();
    std::optional<std::vector<collection::Card>> cards = c.cards;
    for (auto _ : state) benchmark::DoNotOptimize(pack_advisor::get_pack_advisor_data(cards).dump());
}

}  // namespace

BENCHMARK(BM_EvaluateAggressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateAggressivePlanOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackAdvisorData)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The pack advisor reads the collection cache; keep it off the real one.
    auto home = std::filesystem::temp_directory_path() / "tarnwick-advisors-bench";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(home);
    return 0;
}
