// Fetching one card image: from the cache folder when a valid file is there,
// else from the maker's object storage when the card data in force lists the
// image (and only with exactly the listed digest), else from the card-art
// render service with its fallbacks (the id without its CORE_/VAN_/WON_
// prefix, then the 256x image). Fallback images are answered as data
// addresses and never cached; everything else is written to the cache folder
// and answered as the file's path.
//
// At most kImageDownloadPermits fetches are in their network phase at once,
// across the whole process; cache hits never wait for a permit. Concurrent
// fetches of the same cache file share one download.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::image_cache {

inline constexpr size_t kImageDownloadPermits = 8;
inline constexpr std::string_view kImageUserAgent = "Tarnwick-card-data/1";
inline constexpr std::chrono::milliseconds kImageRequestTimeout{10'000};
// A card image is a few hundred kilobytes; anything far larger is not one.
inline constexpr size_t kMaxImageBytes = 8 * 1024 * 1024;

// The settings shared by every image request of one command call.
struct ImageClient {
    std::string render_base;  // the card-art render service, without a trailing "/"
    std::string user_agent{kImageUserAgent};
    std::chrono::milliseconds timeout = kImageRequestTimeout;
    size_t max_body_bytes = kMaxImageBytes;
};

// An image the card data in force lists under its image key.
struct CardImageAsset {
    std::string status;  // "ready" or "pending"
    std::string path;
    std::string sha256;
    std::string url;  // the card data's base address followed by path
};

std::optional<CardImageAsset> card_image_asset(std::string_view card_id, std::string_view locale,
                                               std::string_view resolution);

// Both ids name records of the card data in force whose names, cost and texts
// (both languages) are equal: a reprint whose art may stand in.
bool is_same_card(std::string_view card_id, std::string_view other_card_id);

// "{render_base}/v1/render/latest/{locale}/{resolution}/{card_id}.png"
std::string render_address(std::string_view render_base, std::string_view locale, std::string_view resolution,
                           std::string_view card_id);

// The image source (a cached file's path, or a data address), or nothing.
using FetchDone = std::function<void(std::optional<std::string> source)>;

// Answers `done` exactly once: at once (on the calling thread) for refused
// input and cache hits, later from the blocking pool for a download. Ids,
// locales and resolutions outside their vocabularies are refused before any
// file or network access.
void fetch_card_image(std::shared_ptr<const ImageClient> client, std::string card_id, std::string resolution,
                      std::string locale, FetchDone done);

}  // namespace tarnwick::image_cache
