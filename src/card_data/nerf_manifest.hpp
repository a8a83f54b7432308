// The nerf and refund list: which patches weakened which cards, and until
// when their full crafting value is refunded. It travels on its own and
// inside the card data; both sources are read and checked by the same rules.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::card_data {

struct NerfedCardMeta {
    std::string id;
    std::string name;
    std::optional<std::string> name_en;
    std::string rarity;
    std::optional<std::string> reason;
    std::optional<std::string> reason_en;

    bool operator==(const NerfedCardMeta&) const = default;
};

struct NerfPatchInfo {
    std::string patch;
    std::string announced_at;
    std::string refund_end;
    uint64_t refund_end_timestamp = 0;
    std::string notice;
    std::optional<std::string> notice_en;
    std::vector<NerfedCardMeta> cards;

    bool operator==(const NerfPatchInfo&) const = default;
};

struct NerfAnnouncement {
    std::string patch;
    std::string announced_at;
    std::string source_url;
    std::string status;
    std::vector<NerfedCardMeta> cards;

    bool operator==(const NerfAnnouncement&) const = default;
};

struct NerfManifest {
    std::string version;
    std::string last_updated;
    std::vector<NerfPatchInfo> active_refunds;
    std::vector<NerfAnnouncement> announcements;

    bool operator==(const NerfManifest&) const = default;
};

// Reads a NerfManifest from a value of a document being read (the `nerfs`
// member of a card-data file); `json` is the buffer the parser was given.
// Null gives no list. Errors carry the line and column.
Result<std::optional<NerfManifest>> deserialize_nerf_manifest(simdjson::ondemand::value value,
                                                              std::string_view json);

// Reads a whole manifest text; nothing but whitespace may follow it. The
// error text carries the line and column where reading stopped.
Result<NerfManifest> parse_nerf_manifest(std::string_view text);

// Nothing when the list is usable, else one of "Invalid nerf manifest",
// "Refund patch needs a confirmed deadline and cards", "Invalid refund card
// list" or "Invalid nerf announcement" for the first rule broken.
Result<void> validate_nerf_manifest(const NerfManifest& manifest);

}  // namespace tarnwick::card_data
