// The deck matcher: finds the deck the local player is using from Decks.log,
// then the scanner helper's active decks, then the cached collection's decks;
// writes the chosen deck into the game state only if the same match and the
// same player are still on, and sends a fresh snapshot. One run per thread,
// all file and process work done without the game-state lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_flag.hpp"
#include "collection/model.hpp"
#include "shell/shell.hpp"
#include "tracker/decks/deck_records.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// Where candidates come from, and how the result reaches the windows. The
// program's own sources are default_deck_sources(); tests put stand-ins here.
struct DeckSources {
    std::function<std::optional<ActiveDeck>(const std::string& log_path, const std::string& game_start_time)>
        decks_log;
    // The helper's active decks, or nothing when it is missing, fails or
    // prints anything but a list of decks.
    std::function<std::optional<std::vector<ActiveDeck>>(const std::string& game_type)> helper_decks;
    // The cached collection's decks as candidates, or nothing.
    std::function<std::optional<std::vector<ActiveDeck>>()> cached_decks;
    std::function<void(std::string_view event, shell::JsonText payload)> emit;
};

struct DeckMatchJob {
    std::string hero_card_id;
    std::vector<std::string> seen_cards;
    std::string log_path;
    std::string game_start_time;
    std::string game_type;
    std::shared_ptr<SharedGameState> tracker_state;
    SharedFlag deck_matcher_busy;
    uint64_t match_generation = 0;
    int32_t player = 1;
};

// The thread body; always ends by clearing deck_matcher_busy.
void run_deck_matcher(DeckMatchJob job, const DeckSources& sources);

bool is_arena_or_brawl(std::string_view game_type);

// The one candidate that fits the class and holds every seen card, scored by
// the selection flag and a full deck size; nothing when none fits or two
// different decks tie.
std::optional<ActiveDeck> pick_matching_deck(const std::vector<ActiveDeck>& candidates,
                                             std::string_view hero_or_class,
                                             const std::vector<std::string>& seen_cards);

// One unselected candidate per cached deck that lists its main-deck cards
// (one entry per copy); older decks without that list are skipped.
std::vector<ActiveDeck> cached_deck_candidates(const std::vector<collection::Deck>& decks);

// The candidates of the player's collection cache, or nothing when there is
// no readable cache. Reading never changes or moves the file.
std::optional<std::vector<ActiveDeck>> collection_cache_candidates();

}  // namespace tarnwick::tracker
