// The advisors that answer on the main thread, on a full collection: every
// collectible card of the built-in database with two copies each, and twenty
// decks. Each is timed up to the answer's text, as the command hands it to
// the shell. Target: under 5 ms each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "card_data/store.hpp"
#include "collection/model.hpp"
#include "disenchant/plan.hpp"
#include "json/parse.hpp"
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
            if (meta.collectible.value_or(false))
                cards.push_back(collection::build_collection_card(id, 2, 0));
        for (int d = 0; d < kDecks; ++d) {
            collection::Deck deck{std::to_string(d), "Deck", {}, std::nullopt};
            for (int c = 0; c < kCardsPerDeck; ++c)
                deck.card_ids.push_back(cards[(d * kCardsPerDeck + c) % cards.size()].id);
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
    disenchant::AggressiveStrategyConfig config{true,
                                                {collection::Rarity::Legendary, collection::Rarity::Epic,
                                                 collection::Rarity::Rare, collection::Rarity::Common},
                                                false};
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text =
            disenchant::disenchant_plan_json_text(disenchant::evaluate_aggressive(c.cards, c.decks, config));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["cards"] = static_cast<double>(c.cards.size());
    state.counters["targets"] =
        static_cast<double>(disenchant::evaluate_aggressive(c.cards, c.decks, config).targets.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Keeping wild cards off puts every wild card of the collection in the plan.
void BM_EvaluateSafe(benchmark::State& state) {
    const auto& c = full();
    disenchant::SafeStrategyConfig config{disenchant::SafePreference::PreferNormal, false};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            disenchant::disenchant_plan_json_text(disenchant::evaluate_safe(c.cards, config)));
    state.counters["targets"] =
        static_cast<double>(disenchant::evaluate_safe(c.cards, config).targets.size());
}

void BM_EvaluateAggressivePlanOnly(benchmark::State& state) {
    const auto& c = full();
    disenchant::AggressiveStrategyConfig config{true,
                                                {collection::Rarity::Legendary, collection::Rarity::Epic,
                                                 collection::Rarity::Rare, collection::Rarity::Common},
                                                false};
    for (auto _ : state) benchmark::DoNotOptimize(disenchant::evaluate_aggressive(c.cards, c.decks, config));
}

// Not the strategy itself but what comes before it on the main thread: the
// page's message with the full collection read into a value, and the card
// list read from it as the command's argument reader does (the whole list in
// one pass), or card by card as it did before.
void BM_CollectionArgumentIn(benchmark::State& state) {
    const auto& c = full();
    const std::string message = collection::Json{{"cards", collection::cards_json(c.cards)}}.dump();
    const bool whole_list = state.range(0) == 1;
    for (auto _ : state) {
        auto parsed = parse_json_text(message);
        std::vector<collection::Card> cards;
        if (whole_list) {
            cards = collection::decode_arg((*parsed)["cards"],
                                           std::type_identity<std::vector<collection::Card>>{})
                        .value();
        } else {
            for (const auto& item : (*parsed)["cards"])
                cards.push_back(collection::decode_arg(item, std::type_identity<collection::Card>{}).value());
        }
        benchmark::DoNotOptimize(cards);
    }
    state.SetLabel(whole_list ? "whole list" : "card by card");
    state.counters["bytes"] = static_cast<double>(message.size());
}

void BM_PackAdvisorData(benchmark::State& state) {
    const auto& c = full();
    std::optional<std::vector<collection::Card>> cards = c.cards;
    for (auto _ : state) benchmark::DoNotOptimize(pack_advisor::get_pack_advisor_data(cards).dump());
}

}  // namespace

BENCHMARK(BM_EvaluateAggressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateAggressivePlanOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateSafe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionArgumentIn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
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
