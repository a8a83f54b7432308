// The helper's observe tick on a large game: 500 saved decks and 10,000
// collection entries. A tick is what the loop does before its 0.1 s pause:
// the document check, the tick body (an evaluation every fifth tick) and
// the line's encoding. Target: under 1 ms a tick, which at ten lines a
// second is well under 2 % of one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "scanner/documents.hpp"
#include "scanner/game_reader.hpp"
#include "scanner/scans.hpp"

namespace {

using Json = nlohmann::ordered_json;
constexpr int kDecks = 500;
constexpr int kCardsPerDeck = 30;
constexpr int kCollectionEntries = 10'000;

std::filesystem::path write_large_document(bool switch_decks) {
    Json cards = Json::array();
    for (int i = 0; i < kCollectionEntries; ++i)
        cards.push_back(
            {{"cardId", "CARD_" + std::to_string(i)}, {"count", 2}, {"premium", i % 2}, {"trial", 0}});
    Json decks = Json::array();
    for (int d = 0; d < kDecks; ++d) {
        Json deck_cards = Json::array();
        for (int c = 0; c < kCardsPerDeck; ++c)
            deck_cards.push_back({{"cardId", "CARD_" + std::to_string(d * kCardsPerDeck + c)}, {"count", 1}});
        decks.push_back({{"id", 100000 + d},
                         {"name", "Deck " + std::to_string(d)},
                         {"hero", "HERO_08"},
                         {"type", 1},
                         {"formatType", 2},
                         {"cards", deck_cards}});
    }
    Json doc = {
        {"system", {{"frontmost_is_game", true}}},
        {"reader", {{"attached", true}}},
        {"memory",
         {{"collection", {{"cards", cards}}},
          {"decks", decks},
          {"sceneMgrState", {{"mode", 8}, {"transitioning", false}}},
          {"deckPickerState", {{"selectedDeck", 100000 + kDecks - 1}, {"visualsFormatType", 2}}},
          {"bigCardState", {{"cardId", "CARD_7"}, {"zonePosition", 3}, {"zoneSize", 7}, {"isHand", true}}}}}};
    auto path = std::filesystem::temp_directory_path() /
                (std::string("tarnwick-observe-bench-") + (switch_decks ? "switch" : "same") + ".json");
    std::ofstream(path) << doc.dump();
    return path;
}

void observe(benchmark::State& state, bool switch_decks) {
    auto path = write_large_document(switch_decks);
    scanner::GameMemorySource source;
    source.path = path.string();
    scanner::refresh(source);
    scanner::GameReader reader{&source};
    scanner::ObservationState observation;
    auto now = std::chrono::steady_clock::now();
    int64_t tick = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        scanner::refresh(source);
        if (switch_decks && tick % 5 == 0) observation.remembered_id.reset();
        auto line = scanner::encode(scanner::observeTick(reader, observation, true, now)) + "\n";
        bytes += line.size();
        now += std::chrono::milliseconds(100);
        ++tick;
    }
    benchmark::DoNotOptimize(bytes);
    std::filesystem::remove(path);
}

void BM_ObserveTickSameDeck(benchmark::State& state) { observe(state, false); }
void BM_ObserveTickDeckLookedUpEachEvaluation(benchmark::State& state) { observe(state, true); }

// Reading the document again after it changed (once per change, not per tick).
void BM_ReadLargeDocument(benchmark::State& state) {
    auto path = write_large_document(false);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) benchmark::DoNotOptimize(scanner::parse_game_memory(text));
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_ObserveTickSameDeck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObserveTickDeckLookedUpEachEvaluation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadLargeDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
