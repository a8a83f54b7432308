/*
 * Reads the nerf and refund list from JSON into NerfManifest and its nested records, then checks
 * the rules a usable list must meet. read_manifest is the root reader: it hands `active_refunds`
 * to read_patch and `announcements` to read_announcement, and both use read_cards for their card
 * lists. deserialize_nerf_manifest reads a value inside a larger document and lets it be null;
 * parse_nerf_manifest reads a whole text. Reading only checks shape and types.
 * validate_nerf_manifest adds the content rules and is a separate call that callers make after
 * reading.
 */
#include "card_data/nerf_manifest.hpp"

#include <unordered_set>

#include "json/reader.hpp"

namespace tarnwick::card_data {
namespace {

using json::read_json_optional_string;
using json::read_json_string;
using json::read_json_u64;
namespace od = simdjson::ondemand;

Result<NerfedCardMeta> read_card(od::value value, std::string_view json) {
    // Each entry's position in this array is the index the lambda below switches on, so the keys
    // and the case numbers must be reordered together or values land in the wrong member.
    static constexpr json::FieldSpec fields[] = {
        {"id", true},     {"name", true},    {"name_en", false},
        {"rarity", true}, {"reason", false}, {"reason_en", false},
    };
    return json::read_record<NerfedCardMeta>(
        value, json, "NerfedCardMeta", fields,
        [](unsigned index, od::value v, std::string_view j, NerfedCardMeta& card) -> Result<void> {
            // Indexes outside 0-5 match no case and change nothing.
            switch (index) {
                case 0:
                    card.id = TRY(read_json_string(v, j));
                    break;
                case 1:
                    card.name = TRY(read_json_string(v, j));
                    break;
                case 2:
                    // Optional members go through the optional-string reader, which is the reader
                    // that handles an optional value.
                    card.name_en = TRY(read_json_optional_string(v, j));
                    break;
                case 3:
                    card.rarity = TRY(read_json_string(v, j));
                    break;
                case 4:
                    card.reason = TRY(read_json_optional_string(v, j));
                    break;
                case 5:
                    card.reason_en = TRY(read_json_optional_string(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::Accepted);
}

Result<std::vector<NerfedCardMeta>> read_cards(od::value value, std::string_view json) {
    // Each element of the list is read as one NerfedCardMeta record.
    return json::read_json_list<NerfedCardMeta>(value, json, read_card);
}

Result<NerfPatchInfo> read_patch(od::value value, std::string_view json) {
    // Only `notice_en` and `cards` may be left out. A missing `cards` leaves an empty vector,
    // which reading accepts but validate_nerf_manifest refuses for a refund patch.
    static constexpr json::FieldSpec fields[] = {
        {"patch", true},  {"announced_at", true}, {"refund_end", true}, {"refund_end_timestamp", true},
        {"notice", true}, {"notice_en", false},   {"cards", false},
    };
    return json::read_record<NerfPatchInfo>(
        value, json, "NerfPatchInfo", fields,
        [](unsigned index, od::value v, std::string_view j, NerfPatchInfo& patch) -> Result<void> {
            switch (index) {
                case 0:
                    patch.patch = TRY(read_json_string(v, j));
                    break;
                case 1:
                    patch.announced_at = TRY(read_json_string(v, j));
                    break;
                case 2:
                    patch.refund_end = TRY(read_json_string(v, j));
                    break;
                case 3:
                    // The deadline is read as an unsigned 64-bit number. A value of 0 passes
                    // reading, and validate_nerf_manifest refuses it.
                    patch.refund_end_timestamp = TRY(read_json_u64(v, j));
                    break;
                case 4:
                    patch.notice = TRY(read_json_string(v, j));
                    break;
                case 5:
                    patch.notice_en = TRY(read_json_optional_string(v, j));
                    break;
                case 6:
                    patch.cards = TRY(read_cards(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::Accepted);
}

Result<NerfAnnouncement> read_announcement(od::value value, std::string_view json) {
    // Unlike a refund patch, every announcement field is required, including `cards`.
    static constexpr json::FieldSpec fields[] = {
        {"patch", true}, {"announced_at", true}, {"source_url", true}, {"status", true}, {"cards", true},
    };
    return json::read_record<NerfAnnouncement>(
        value, json, "NerfAnnouncement", fields,
        [](unsigned index, od::value v, std::string_view j, NerfAnnouncement& item) -> Result<void> {
            switch (index) {
                case 0:
                    item.patch = TRY(read_json_string(v, j));
                    break;
                case 1:
                    item.announced_at = TRY(read_json_string(v, j));
                    break;
                case 2:
                    item.source_url = TRY(read_json_string(v, j));
                    break;
                case 3:
                    item.status = TRY(read_json_string(v, j));
                    break;
                case 4:
                    item.cards = TRY(read_cards(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::Accepted);
}

Result<NerfManifest> read_manifest(od::value value, std::string_view json) {
    // Only `version` and `last_updated` are required; either list may be left out and then stays
    // empty.
    static constexpr json::FieldSpec fields[] = {
        {"version", true},
        {"last_updated", true},
        {"active_refunds", false},
        {"announcements", false},
    };
    return json::read_record<NerfManifest>(
        value, json, "NerfManifest", fields,
        [](unsigned index, od::value v, std::string_view j, NerfManifest& manifest) -> Result<void> {
            switch (index) {
                case 0:
                    manifest.version = TRY(read_json_string(v, j));
                    break;
                case 1:
                    manifest.last_updated = TRY(read_json_string(v, j));
                    break;
                case 2:
                    manifest.active_refunds = TRY(json::read_json_list<NerfPatchInfo>(v, j, read_patch));
                    break;
                case 3:
                    manifest.announcements =
                        TRY(json::read_json_list<NerfAnnouncement>(v, j, read_announcement));
                    break;
            }
            return success();
        },
        json::ArrayForm::Accepted);
}

// Matches the three status strings exactly and is case-sensitive, so "Effective" is unknown.
bool is_known_status(std::string_view status) {
    return status == "announced" || status == "effective" || status == "uncertain";
}

}  // namespace

Result<std::optional<NerfManifest>> deserialize_nerf_manifest(simdjson::ondemand::value value,
                                                              std::string_view json) {
    // Returns an empty optional for a JSON null, so a card-data file can carry `"nerfs": null`;
    // any other value must be a complete manifest record.
    if (TRY(json::read_json_null(value, json))) return std::optional<NerfManifest>{};
    return std::optional<NerfManifest>(TRY(read_manifest(value, json)));
}

Result<NerfManifest> parse_nerf_manifest(std::string_view text) {
    // The text "struct NerfManifest" names the expected type in the error raised when the
    // top-level value has the wrong type.
    return json::read_json_document<NerfManifest>(text, "struct NerfManifest", read_manifest);
}

Result<void> validate_nerf_manifest(const NerfManifest& manifest) {
    // Reading accepts empty strings, so required text that is present but empty is refused here.
    if (manifest.version.empty() || manifest.last_updated.empty()) return make_error("Invalid nerf manifest");
    for (const NerfPatchInfo& patch : manifest.active_refunds) {
        // A patch fails with no name, a deadline of 0 or no cards. For example, a refund patch
        // whose JSON leaves out `cards` reads without error and fails at this line.
        if (patch.patch.empty() || patch.refund_end_timestamp == 0 || patch.cards.empty())
            return make_error("Refund patch needs a confirmed deadline and cards");
        // The id set is built afresh for each patch, so the same card id may appear under two
        // different patches but not twice in one. The views point into patch.cards, which lives
        // longer than the set.
        std::unordered_set<std::string_view> ids;
        for (const NerfedCardMeta& card : patch.cards) {
            // insert reports false for an id already in the set. With cards "A", "B", "A", the
            // third card fails.
            if (card.id.empty() || card.name.empty() || !ids.insert(card.id).second)
                return make_error("Invalid refund card list");
        }
    }
    for (const NerfAnnouncement& item : manifest.announcements) {
        // Announcement card lists are not checked for empty or repeated ids; only the patch, a
        // non-empty list, the status and an https source address are checked.
        if (item.patch.empty() || item.cards.empty() || !is_known_status(item.status) ||
            !item.source_url.starts_with("https://"))
            return make_error("Invalid nerf announcement");
    }
    return success();
}

}  // namespace tarnwick::card_data
