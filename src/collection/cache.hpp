// The collection cache: collection_cache.json in the data directory, the
// last known collection so the dashboard, the advisors and the deck matcher
// work without a new scan. Every read refreshes the stored cards against the
// card data in force. Reads and writes hold the data-file lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"

namespace tarnwick::collection {

std::filesystem::path collection_cache_path();

// A collection of every card ever printed is a few megabytes. The reader
// takes no larger file, and so the writer writes none: a snapshot whose
// text would be longer is refused and the file already there stays.
inline constexpr size_t kMaxCollectionCacheBytes = 64 * 1024 * 1024;

// The cache, refreshed; none when there is no readable cache. The caller of
// read_collection_cache holds the data-file lock.
std::optional<CollectionSnapshot> load_collection_cache();
std::optional<CollectionSnapshot> read_collection_cache();

// Writes the cards (counts normalised, Standard flags current) and the decks
// (an empty list keeps the file's decks) with the time now. The file is
// replaced whole; a file that did not read is moved aside first and kept.
// A snapshot whose text is over kMaxCollectionCacheBytes is an error, and
// nothing is written or moved.
Result<void> write_collection_cache(std::vector<Card> cards, std::vector<Deck> decks);

struct AdvisorCollection {
    std::vector<Card> cards;
    bool collection_available = false;
    std::optional<uint64_t> collection_updated_at;
};

// The cards an advisor judges: the given ones when there are any (with the
// cache's date, which reads the cache in full only when the file changed
// since it was last read or written), else the cache's.
AdvisorCollection resolve_advisor_collection(std::optional<std::vector<Card>> cards);

// The commands: null or {"updated_at", "cards", "decks"}; null or the write's
// error text.
Json get_cached_collection();
Result<Json> save_collection_snapshot(std::vector<Card> cards, std::vector<Deck> decks);

}  // namespace tarnwick::collection
