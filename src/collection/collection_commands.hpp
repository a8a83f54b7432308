// The collection's commands as the command table calls them.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"
#include "shell/shell.hpp"

namespace tarnwick::collection {

// The cached collection, or null.
Result<Json> get_cached_collection_command(const shell::CommandRequest& request);
// Scans the collection through the helper (the row runs on the blocking
// pool); a scan that itself fails answers the cached collection with the
// failure's text.
Result<Json> load_collection_command(const shell::CommandRequest& request);
Result<Json> save_collection_snapshot_command(const shell::CommandRequest& request, std::vector<Card> cards,
                                              std::vector<Deck> decks);

}  // namespace tarnwick::collection
