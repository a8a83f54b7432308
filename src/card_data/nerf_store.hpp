// The refund list in force. The card data may carry its own list; when it
// does not, the separately synced list is used: kept in memory behind a
// reader-writer lock, loaded on first use from nerfed_cards.json in the data
// directory (or a built-in empty list), and replaced whole only by a sync
// that downloaded, read and checked a new list and stored it in that file.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "card_data/nerf_manifest.hpp"

namespace tarnwick::card_data {

inline constexpr std::string_view kNerfManifestFileName = "nerfed_cards.json";
// Where the list lives on the maker's object storage, after its base address.
inline constexpr std::string_view kNerfManifestObject = "/tarnwick/metadata/nerfed_cards.json";
// A download that takes longer is a failed sync; the list is a few kilobytes.
inline constexpr std::chrono::milliseconds kNerfManifestTimeout{3'000};
// Real lists hold a few dozen cards; anything larger is refused unread, both
// from the network and from the data file.
inline constexpr size_t kMaxNerfManifestBytes = 4 * 1024 * 1024;

// The list compiled into the program: version "1.0", no windows.
extern const std::string_view kDefaultNerfManifestJson;

std::filesystem::path nerf_manifest_path();

// The card data's own list when it has one, else a copy of the synced list
// (loaded on first use). Never fails.
NerfManifest current_nerf_manifest();

// Downloads the list from `storage_base` + the object path (https, or plain
// http to a loopback host), reads and checks it, stores the body (less its
// leading byte-order marks) in nerfed_cards.json and puts it in force.
// Nothing on any failure, and then neither the file nor the list in memory
// has changed. Writes no log line. Syncs run one at a time, so the file and
// the list in memory always come from the same download.
std::optional<NerfManifest> sync_nerf_manifest(std::string_view storage_base);

// Leading UTF-8 byte-order marks (EF BB BF), any number of them, removed.
std::string_view strip_leading_byte_order_marks(std::string_view text);

// Tests: forget the synced list, so the next use loads it again (a fresh
// start).
void reset_synced_nerf_manifest_for_test();

}  // namespace tarnwick::card_data
