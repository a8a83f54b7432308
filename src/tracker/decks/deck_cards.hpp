// What the deck matcher and the selected-deck state read of a deck: the
// class of a deck by its cards (class_of_hero_id, in snapshot/heroes.hpp,
// reads the class of a hero card or class text), and
// the deck counted per card id with names, costs and rarities.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tracker/decks/deck_records.hpp"
#include "tracker/snapshot/heroes.hpp"
#include "tracker/snapshot/records.hpp"

namespace tarnwick::tracker {

// The class of the first card that is not neutral; empty when none gives one.
std::string deck_class(const std::vector<ActiveDeckCard>& cards);

// One entry per card id with the summed copies, sorted by cost, then name.
// Cards the card data does not know keep their id as the name and raise the
// card-data refresh request.
std::vector<TrackedCard> deck_card_counts(const std::vector<ActiveDeckCard>& cards);

}  // namespace tarnwick::tracker
