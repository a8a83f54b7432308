/*
 * Turns a deck's card list into what the matcher and the game state read: the deck's class, and
 * one enriched count per card id. The class comes from the first card whose card data gives a
 * non-neutral class that class_of_hero_id recognises. Both functions look cards up through one
 * CardView from current_card_view, using its find_or_request.
 */
#include "tracker/decks/deck_cards.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/text.hpp"
#include "tracker/snapshot/card_lists.hpp"
#include "tracker/snapshot/entity_reads.hpp"
#include "tracker/snapshot/heroes.hpp"

namespace tarnwick::tracker {

std::string deck_class(const std::vector<ActiveDeckCard>& cards) {
    const CardView view = current_card_view();
    for (const ActiveDeckCard& card : cards) {
        const card_db::RawCardMeta* meta = view.find_or_request(card.id);
        if (!meta) continue;
        // Class text is compared in upper case, so any casing of neutral is skipped; a class that
        // class_of_hero_id does not recognise gives an empty name, and the scan moves on.
        const std::string upper = ascii_upper(meta->card_class);
        if (upper == "NEUTRAL") continue;
        std::string name = class_of_hero_id(upper);
        if (!name.empty()) return name;
    }
    return "";
}

std::vector<TrackedCard> deck_card_counts(const std::vector<ActiveDeckCard>& cards) {
    std::vector<std::pair<std::string, int64_t>> summed;  // in order of first appearance
    std::unordered_map<std::string, size_t> index;
    for (const ActiveDeckCard& card : cards) {
        if (card.id.empty()) continue;
        // emplace keeps the first index for an id, so a repeat id only adds to its slot; for
        // example A×1, B×2, A×1 gives A=2 then B=2.
        auto [it, inserted] = index.emplace(card.id, summed.size());
        if (inserted) summed.emplace_back(card.id, 0);
        summed[it->second].second += card.count;
    }
    const CardView view = current_card_view();
    std::vector<TrackedCard> counted;
    counted.reserve(summed.size());
    for (auto& [card_id, copies] : summed) {
        TrackedCard entry;
        entry.card_id = card_id;
        if (const card_db::RawCardMeta* meta = view.find_or_request(card_id)) {
            entry.name = meta->name;
            if (!meta->english_name.empty()) entry.name_en = meta->english_name;
            entry.cost = clamp_i32(meta->cost);
            entry.rarity = meta->rarity;
        } else {
            entry.name = card_id;
            entry.rarity = "COMMON";
        }
        // Copies are summed in 64 bits and go through clamp_i32 only here; count and initial_count
        // start equal.
        entry.count = entry.initial_count = clamp_i32(copies);
        counted.push_back(std::move(entry));
    }
    // The sort is stable, so cards that tie on both cost and name keep their first-appearance
    // order.
    std::stable_sort(counted.begin(), counted.end(), [](const TrackedCard& a, const TrackedCard& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.name < b.name;
    });
    return counted;
}

}  // namespace tarnwick::tracker
