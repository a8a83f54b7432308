// The data directory: $HOME/Library/Application Support/com.tarnwick.app,
// or the relative ".tarnwick_data" when HOME is unset or not valid UTF-8.
// Every call builds the path again and makes sure the folder exists.
#pragma once

#include <filesystem>
#include <mutex>

namespace tarnwick {

std::filesystem::path data_dir();

// The one process-wide lock around the program's own JSON data files
// (matches.json, collection_cache.json, reported-decks.json,
// telemetry-client-id.txt). Hold it for a whole read-modify-write.
std::mutex& data_file_lock();

}  // namespace tarnwick
