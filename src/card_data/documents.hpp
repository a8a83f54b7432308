// The documents of downloaded card data: the index "latest.json", the data
// file under "versions/", and the cache file "card_data_cache.json" that keeps
// the last accepted data file. Every data file passes parse_card_data before
// any of it is used; one bad record, image or row rejects the whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "card_data/nerf_manifest.hpp"
#include "card_db/card_meta_json.hpp"

namespace tarnwick::card_data {

using CardMetadata = card_db::CardMetaMap;

// The index: names the current data file and its SHA-256.
struct DataIndex {
    uint32_t schema_version = 0;
    std::string sha256;
    std::string path;  // relative to the index's base address, under "versions/"
};

// One card image prepared on the object storage.
struct ImageAsset {
    std::string status;  // "ready" or "pending"
    std::string path;    // under "images/" for a ready image
    std::string sha256;

    bool operator==(const ImageAsset&) const = default;
};

// One row of the expansion catalogue; times are Unix seconds.
struct Expansion {
    std::string set;
    std::string name;
    std::string name_en;
    uint64_t release = 0;
    std::optional<uint64_t> rotated;

    bool operator==(const Expansion&) const = default;
};

struct CardData {
    uint32_t schema_version = 0;
    std::string build;
    CardMetadata metadata;
    std::unordered_map<std::string, ImageAsset> images;
    std::vector<Expansion> expansions;
    std::optional<NerfManifest> nerfs;
};

// The content of card_data_cache.json.
struct CachedData {
    std::string revision;  // the index digest under which body was accepted
    std::string base_url;  // ends with "/"
    std::string body;      // the whole data file as downloaded
};

// Reads the index document; the error is the reader's message with its line
// and column.
Result<DataIndex> read_data_index(std::string_view text);
// Nothing when the index may be used, else "Invalid card data index".
Result<void> check_data_index(const DataIndex& index);

// Checks digest, form and content in a fixed order; the first failure's text
// is the answer and nothing of the body is used.
Result<CardData> parse_card_data(std::string_view body, std::string_view expected_digest);

// Nothing, or "Invalid expansion catalog" for the first bad row.
Result<void> validate_expansions(const std::vector<Expansion>& expansions);

// A path under "images/" with no way out of that folder and no query or
// fragment part.
bool is_valid_image_path(std::string_view path);

Result<CachedData> read_cached_data(std::string_view text);
// One compact object: revision, base_url, body in that order.
std::string write_cached_data(const CachedData& cached);

// True for exactly 64 characters of 0-9, a-f, A-F.
bool is_hex_digest(std::string_view text);

}  // namespace tarnwick::card_data
