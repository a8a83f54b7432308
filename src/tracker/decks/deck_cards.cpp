#include "tracker/decks/deck_cards.hpp"

#include <algorithm>
#include <unordered_map>

#include "tracker/snapshot/card_lists.hpp"
#include "tracker/snapshot/entity_reads.hpp"

namespace tarnwick::tracker {
namespace {

struct ClassRow {
    const char* class_name;
    const char* hero_id;
    const char* second_id;  // null when the class has none
};

constexpr ClassRow kClassRows[] = {
    {"WARRIOR", "HERO_01", "CS2_035"},   {"SHAMAN", "HERO_02", "CS2_026"}, {"ROGUE", "HERO_03", "CS2_046"},
    {"PALADIN", "HERO_04", "CS2_042"},   {"HUNTER", "HERO_05", "CS2_041"}, {"DRUID", "HERO_06", "CS2_017"},
    {"WARLOCK", "HERO_07", "CS2_032"},   {"MAGE", "HERO_08", "CS2_022"},   {"PRIEST", "HERO_09", "CS2_029"},
    {"DEMONHUNTER", "HERO_10", nullptr}, {"DEATHKNIGHT", "HERO_11", nullptr},
};

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return upper;
}

}  // namespace

std::string class_of_hero_id(std::string_view text) {
    const std::string upper = ascii_upper(text);
    for (const ClassRow& row : kClassRows) {
        if (upper.find(row.hero_id) != std::string::npos || upper == row.class_name ||
            (row.second_id && upper.find(row.second_id) != std::string::npos))
            return row.class_name;
    }
    return "";
}

std::string deck_class(const std::vector<ActiveDeckCard>& cards) {
    const CardView view = current_card_view();
    for (const ActiveDeckCard& card : cards) {
        const card_db::RawCardMeta* meta = view.find_or_request(card.id);
        if (!meta) continue;
        const std::string upper = ascii_upper(meta->k);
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
            entry.name = meta->n;
            if (!meta->e.empty()) entry.name_en = meta->e;
            entry.cost = clamp_i32(meta->c);
            entry.rarity = meta->r;
        } else {
            entry.name = card_id;
            entry.rarity = "COMMON";
        }
        entry.count = entry.initial_count = clamp_i32(copies);
        counted.push_back(std::move(entry));
    }
    std::stable_sort(counted.begin(), counted.end(), [](const TrackedCard& a, const TrackedCard& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.name < b.name;
    });
    return counted;
}

}  // namespace tarnwick::tracker
