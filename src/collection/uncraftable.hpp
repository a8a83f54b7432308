// The uncraftable-card list: which card ids have a normal (golden) copy that
// can be neither crafted nor disenchanted. Two process-wide sets, filled once
// from uncraftable_cards.json in the data directory or else from the list
// built into the program, completed by the card record's own flags, and
// refreshed at most once a launch from the maker's object storage.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::collection {

// True when the id is in the normal (golden) set, or the card data in force
// has a record for exactly this id whose `free`, `normal_uncraftable`
// (`golden_uncraftable`) or `never_craftable` flag is set. Any thread; never
// fails.
bool is_normal_uncraftable(std::string_view card_id);
bool is_golden_uncraftable(std::string_view card_id);

// The same tests over one view of the sets and the card data, for loops over
// a whole collection: the answers of both for every id that has any are
// gathered once for each pair of sets and card data in force, so that a card
// costs one look-up of its id instead of up to four, and no lock.
struct UncraftableView {
    std::shared_ptr<const void> flags;
    bool normal(std::string_view card_id) const;
    bool golden(std::string_view card_id) const;
};
UncraftableView uncraftable_view();

// Membership of the sets alone, without the card record's flags (callers
// that hold the record check its flags themselves).
bool in_normal_uncraftable_set(std::string_view card_id);

struct UncraftableLists {
    std::vector<std::string> normal;
    std::vector<std::string> golden;
};

// The dataset's JSON: {"normal_uncraftable": [...], "golden_uncraftable":
// [...]}, a missing list empty, or the two lists as a two-element array.
Result<UncraftableLists> read_uncraftable_json(std::string_view text);

// The list built into the program.
std::string_view builtin_uncraftable_json();

void replace_uncraftable_dataset(std::unordered_set<std::string> normal,
                                 std::unordered_set<std::string> golden);

std::filesystem::path uncraftable_cache_path();
std::filesystem::path uncraftable_md5_path();

// One check against the object storage at `storage_base` (https, or http on
// a loopback host): refreshed (true) when a new list was saved and applied.
Result<bool> sync_uncraftable_dataset(std::string_view storage_base);

// The body of the one-shot sync thread started at setup.
void uncraftable_sync_thread(std::string storage_base);

// Tests: forget the loaded sets, so the next use loads them again.
void reset_uncraftable_dataset_for_test();

}  // namespace tarnwick::collection
