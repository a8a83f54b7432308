// The card data in force for the whole process: one immutable CardDataState
// behind a reader-writer lock, filled on first use from a valid
// card_data_cache.json or else from the built-in database, and afterwards
// replaced whole only by the background sync.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "card_data/documents.hpp"
#include "card_data/lookup.hpp"
#include "card_data/nerf_manifest.hpp"

namespace tarnwick::card_data {

struct CardDataState {
    std::string revision;  // accepted index digest, or "bundled"
    std::string base_url;  // image asset paths are relative to it; ends with "/"
    std::string build;
    uint32_t schema_version = 1;
    std::shared_ptr<const CardMetadata> metadata;  // never null
    std::unordered_map<std::string, ImageAsset> images;
    std::vector<Expansion> expansions;
    std::optional<NerfManifest> nerfs;
};

// The address of the index on the maker's object storage (which
// TARNWICK_STORAGE_BASE replaces), used unless TARNWICK_CARD_DATA_URL
// replaces the index address itself.
std::string default_index_url();
// The folder of that index, ending with "/": the base address of the
// built-in card data's images.
std::string default_base_url();
inline constexpr std::string_view kBundledRevision = "bundled";

// The largest data file the sync downloads (the built-in database alone is
// about 12 MB).
inline constexpr size_t kMaxCardDataBytes = 128 * 1024 * 1024;
// The cache holds that body as one JSON string, where a byte may take two
// (an escaped quote), plus its revision and address; anything larger was not
// written by the sync and is not read.
inline constexpr size_t kMaxCardDataCacheBytes = 2 * kMaxCardDataBytes + 64 * 1024;

// The state in force; fills the store on first use. Readers keep the handle
// as long as they need a consistent view.
std::shared_ptr<const CardDataState> current_card_data();

// "CORE" always; otherwise a catalogue row with this exact set code released
// at or before now and not yet rotated.
bool is_standard_set(std::string_view set);

// The catalogue of the card data in force, or the nine built-in rows when it
// brings none.
std::vector<Expansion> list_expansions();
const std::vector<Expansion>& builtin_expansions();

// A state built from an accepted data file.
CardDataState state_from_card_data(CardData data, std::string revision, std::string base_url);
// The state built from the built-in card database.
CardDataState builtin_card_data_state();

// Puts a new state in force; readers see the old or the new one, never a mix.
Result<void> replace_card_data(std::shared_ptr<const CardDataState> state);

// Tests: put a state in force as if the store had filled itself with it, or
// empty the store so that the next reader fills it again (a fresh start).
void install_card_data_for_test(std::shared_ptr<const CardDataState> state);
void reset_card_data_store_for_test();

}  // namespace tarnwick::card_data
