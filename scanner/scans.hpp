// The bodies of the scan modes: the collection scan, the active deck list and
// one tick of the game observation, each reading through the run's reader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scanner/documents.hpp"
#include "scanner/game_reader.hpp"

namespace scanner {

std::vector<OutputCard> extractCards(const std::vector<MirrorCard>& collection);
std::vector<OutputDeck> extractDecks(const GameReader& reader);

// The collection scan's document; ends the run with NOT_IN_COLLECTION when
// the collection holds no cards.
ScannerResponse scanCollection(const GameReader& reader);

ActiveDeckItem activeDeckItem(const MirrorDeck& deck, bool selected, std::string name);
std::vector<ActiveDeckItem> extractActiveDecks(const GameReader& reader, const std::string& match_type);

// What the observe loop keeps from tick to tick.
struct ObservationState {
    std::optional<std::chrono::steady_clock::time_point> last_evaluation;  // none: the distant past
    int64_t scene = 0;
    std::string format = "STANDARD";
    std::optional<ActiveDeckItem> deck;
    std::optional<int64_t> remembered_id;
};

// Scene and deck are evaluated again once this much time has passed.
inline constexpr std::chrono::milliseconds kEvaluationInterval{500};

// One tick: fills the observation and carries the state on. `frontmost`
// answers whether the game is the frontmost application.
GameObservation observeTick(const GameReader& reader, ObservationState& state, bool game_focused,
                            std::chrono::steady_clock::time_point now);

// Whether the game is frontmost: the document's override, or the X server.
bool game_is_frontmost(const GameReader& reader, pid_t game_pid);

}  // namespace scanner
