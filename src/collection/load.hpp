// load_collection: one collection scan through the helper, saved in the
// cache and answered; on any failure the cached collection (or nothing) with
// the error text, so the dashboard always has something to show.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "collection/model.hpp"

namespace tarnwick::collection {

inline constexpr uint64_t kCollectionScanTimeoutSeconds = 60;
// The most of the helper's raw output quoted in a parse error.
inline constexpr size_t kQuotedOutputBytes = 4096;

struct ScanResult {
    std::vector<Card> cards;
    std::vector<Deck> decks;
    std::optional<std::string> error;
};

// The blocking work of one scan; scans run one at a time.
ScanResult scan_collection();

// The cards of a helper reply: owned copies (count minus trial) summed per
// id and kind, then built (a card with no counting copy left out).
struct HelperCard {
    std::string card_id;
    uint32_t premium = 0;
    uint32_t count = 0;
    uint32_t trial = 0;
};
std::vector<Card> cards_from_scan(const std::vector<HelperCard>& items);

// {"cards", "decks", "error"}.
Json scan_result_json(const ScanResult& result);

}  // namespace tarnwick::collection
