// One deck-matcher run's own work, without the helper: reading a Decks.log of
// a long session (a block per game, the card index rebuilt from the built-in
// card data as every run does) and choosing among a player's saved decks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card_data/store.hpp"
#include "tracker/decks/deck_code_writer.hpp"
#include "tracker/decks/deck_matcher.hpp"
#include "tracker/decks/decks_log.hpp"

using namespace tarnwick;
using namespace tarnwick::tracker;

namespace {

// The session writes 200 game blocks; the stamps in the write loop below stay under 12:00 only
// while this is at most 240.
constexpr int kGamesInTheSession = 200;
constexpr int kSavedDecks = 27;
constexpr int kDeckCards = 30;

// The static local's initializer runs once per process, so both benchmarks install the built-in
// card data, and every later call does nothing.
void install_builtin_cards() {
    static const bool done = [] {
        card_data::install_card_data_for_test(
            std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
        return true;
    }();
    (void)done;
}

// Fifteen cards with two copies each, taken from the card data.
std::vector<std::string> some_cards(size_t skip) {
    // Picks cards in the metadata's iteration order, passing over those with dbf 0 or a class
    // other than Neutral. The first `skip` eligible cards are dropped, and it stops at 15
    // (kDeckCards / 2). If too few cards are eligible, it returns fewer.
    std::vector<std::string> ids;
    for (const auto& [id, meta] : *card_data::current_card_data()->metadata) {
        if (meta.dbf == 0 || meta.card_class != "Neutral") continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        ids.push_back(id);
        if (ids.size() == kDeckCards / 2) break;
    }
    return ids;
}

void BM_ReadDecksLog(benchmark::State& state) {
    install_builtin_cards();
    const auto& metadata = *card_data::current_card_data()->metadata;
    std::vector<testing::DbfCard> cards;
    for (const std::string& id : some_cards(0)) cards.push_back({metadata.at(id).dbf, 2});
    const std::string code = testing::deck_code(/*format=*/2, metadata.at("HERO_08").dbf, cards);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarnwick-decks-bench";
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "Decks.log", std::ios::binary | std::ios::trunc);
        for (int game = 0; game < kGamesInTheSession; ++game) {
            char time[32];
            // The hour is 8 + game / 60 and the minute is game % 60. For example, game 135 gives
            // "10:15:00.1234567", and the last game, 199, gives 11:19. Every stamp is earlier than
            // the time passed to read_decks_log.
            std::snprintf(time, sizeof time, "%02d:%02d:00.1234567", 8 + game / 60, game % 60);
            // Each game writes five lines under one stamp. The deck name and ID are the game
            // index, and every block holds the same deck code.
            out << "I " << time << " Finding Game With Deck:\nI " << time << " ### Deck " << game << "\nI "
                << time << " # Deck ID: " << game << "\nI " << time << " " << code << "\nI " << time
                << " # To use this deck, copy it to your clipboard and create a new deck in Hearthstone\n";
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(read_decks_log(dir / "Power.log", "12:00:00.0000000"));
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dir / "Decks.log"));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadDecksLog)->Unit(benchmark::kMillisecond);

void BM_PickMatchingDeck(benchmark::State& state) {
    install_builtin_cards();
    std::vector<ActiveDeck> decks;
    for (int d = 0; d < kSavedDecks; ++d) {
        // The fourth field is true only for the last deck, index 26.
        ActiveDeck deck{std::to_string(d), "Deck", "HERO_08", d == kSavedDecks - 1, {}};
        // Deck d skips d * 3 eligible cards, so neighbouring decks share 12 of their 15 cards. The
        // last deck skips 78.
        for (const std::string& id : some_cards(static_cast<size_t>(d) * 3)) deck.cards.push_back({id, 2});
        decks.push_back(std::move(deck));
    }
    std::vector<std::string> seen;
    // Every seen card is listed twice, so the 20 entries come from the last deck's first 10 cards.
    // That deck must have at least 10 cards.
    for (size_t i = 0; i < 10; ++i) {
        seen.push_back(decks.back().cards[i].id);
        seen.push_back(decks.back().cards[i].id);
    }
    for (auto _ : state) benchmark::DoNotOptimize(pick_matching_deck(decks, "HERO_08", seen));
}
BENCHMARK(BM_PickMatchingDeck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
