/*
 * Adapts the collection's cache and scan functions to the command table's signature, and none of
 * them reads the request. Only the load command adds anything of its own: an exception thrown out
 * of the scan becomes an ordinary reply.
 */
#include "collection/collection_commands.hpp"

#include <exception>
#include <string>
#include <utility>

#include "collection/cache.hpp"
#include "collection/load.hpp"

namespace tarnwick::collection {
namespace {

ScanResult load_collection_scan() {
    try {
        return scan_collection();
    } catch (const std::exception& e) {
        ScanResult fallback;
        if (auto cache = load_collection_cache()) {
            fallback.cards = std::move(cache->cards);
            fallback.decks = std::move(cache->decks);
        }
        // The reply keeps the cached cards and decks (empty lists when no cache reads) and carries
        // the exception's text, prefixed, as its error.
        fallback.error = std::string("blocking task failed: ") + e.what();
        return fallback;
    }
}

}  // namespace

Result<Json> get_cached_collection_command(const shell::CommandRequest&) { return get_cached_collection(); }

Result<Json> load_collection_command(const shell::CommandRequest&) {
    return scan_result_json(load_collection_scan());
}

Result<Json> save_collection_snapshot_command(const shell::CommandRequest&, std::vector<Card> cards,
                                              std::vector<Deck> decks) {
    return save_collection_snapshot(std::move(cards), std::move(decks));
}

}  // namespace tarnwick::collection
