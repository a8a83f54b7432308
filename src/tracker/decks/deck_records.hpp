// The deck records of deck detection: a candidate deck as the scanner
// helper reports one (and as Decks.log blocks and cached collection decks
// are turned into), and the class names the deck matcher works with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::tracker {

struct ActiveDeckCard {
    std::string id;
    int32_t count = 0;

    bool operator==(const ActiveDeckCard&) const = default;
};

struct ActiveDeck {
    std::string id;
    std::string name;
    std::optional<std::string> hero;
    bool is_selected = false;
    std::vector<ActiveDeckCard> cards;

    bool operator==(const ActiveDeck&) const = default;
};

}  // namespace tarnwick::tracker
