/*
 * Reads a nerf manifest from JSON into NerfManifest and checks its content. Each record reader
 * lists its fields with a required flag and fills the struct through a switch whose case numbers
 * are the positions in that list, so the list and the cases must change together. read_manifest
 * nests lists of refund patches and announcements, and each of those has a card list read by
 * read_card. parse_nerf_manifest runs the readers over a whole text, deserialize_nerf_manifest
 * over a value that may be null, and validate_nerf_manifest applies the content rules the readers
 * leave out.
 */
#include "refund_radar/nerf_manifest.hpp"

#include <unordered_set>

namespace tarnwick::refund_radar {
namespace {

namespace sj = strict_json;
namespace od = simdjson::ondemand;

// Requires id, name and rarity. name_en, reason and reason_en may be absent and are read as
// optional text.
Result<NerfedCardMeta> read_card(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"id", true}, {"name", true}, {"name_en", false}, {"rarity", true}, {"reason", false}, {"reason_en", false},
    };
    return sj::read_record<NerfedCardMeta>(
        reader, value, "NerfedCardMeta", fields,
        [](sj::Reader& r, unsigned index, od::value v, NerfedCardMeta& card) -> Result<void> {
            switch (index) {
                case 0: card.id = TRY(sj::read_text(r, v)); break;
                case 1: card.name = TRY(sj::read_text(r, v)); break;
                case 2: card.name_en = TRY(sj::read_optional_text(r, v)); break;
                case 3: card.rarity = TRY(sj::read_text(r, v)); break;
                case 4: card.reason = TRY(sj::read_optional_text(r, v)); break;
                case 5: card.reason_en = TRY(sj::read_optional_text(r, v)); break;
            }
            return success();
        },
        sj::ArrayForm::Accepted);
}

// Shared by refund patches and announcements for their card lists.
Result<std::vector<NerfedCardMeta>> read_cards(sj::Reader& reader, od::value value) {
    return sj::read_list<NerfedCardMeta>(reader, value, read_card);
}

// Only notice_en and cards are optional here. A patch without cards parses but fails validation.
Result<NerfPatchInfo> read_patch(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"patch", true}, {"announced_at", true}, {"refund_end", true}, {"refund_end_timestamp", true},
        {"notice", true}, {"notice_en", false},  {"cards", false},
    };
    return sj::read_record<NerfPatchInfo>(
        reader, value, "NerfPatchInfo", fields,
        [](sj::Reader& r, unsigned index, od::value v, NerfPatchInfo& patch) -> Result<void> {
            switch (index) {
                case 0: patch.patch = TRY(sj::read_text(r, v)); break;
                case 1: patch.announced_at = TRY(sj::read_text(r, v)); break;
                case 2: patch.refund_end = TRY(sj::read_text(r, v)); break;
                case 3: patch.refund_end_timestamp = TRY(sj::read_u64(r, v)); break;
                case 4: patch.notice = TRY(sj::read_text(r, v)); break;
                case 5: patch.notice_en = TRY(sj::read_optional_text(r, v)); break;
                case 6: patch.cards = TRY(read_cards(r, v)); break;
            }
            return success();
        },
        sj::ArrayForm::Accepted);
}

// Unlike a refund patch, an announcement requires its cards, along with a source_url and a status.
Result<NerfAnnouncement> read_announcement(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"patch", true}, {"announced_at", true}, {"source_url", true}, {"status", true}, {"cards", true},
    };
    return sj::read_record<NerfAnnouncement>(
        reader, value, "NerfAnnouncement", fields,
        [](sj::Reader& r, unsigned index, od::value v, NerfAnnouncement& item) -> Result<void> {
            switch (index) {
                case 0: item.patch = TRY(sj::read_text(r, v)); break;
                case 1: item.announced_at = TRY(sj::read_text(r, v)); break;
                case 2: item.source_url = TRY(sj::read_text(r, v)); break;
                case 3: item.status = TRY(sj::read_text(r, v)); break;
                case 4: item.cards = TRY(read_cards(r, v)); break;
            }
            return success();
        },
        sj::ArrayForm::Accepted);
}

// version and last_updated are required. A missing refund or announcement list leaves that member
// at the struct's default.
Result<NerfManifest> read_manifest(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"version", true}, {"last_updated", true}, {"active_refunds", false}, {"announcements", false},
    };
    return sj::read_record<NerfManifest>(
        reader, value, "NerfManifest", fields,
        [](sj::Reader& r, unsigned index, od::value v, NerfManifest& manifest) -> Result<void> {
            switch (index) {
                case 0: manifest.version = TRY(sj::read_text(r, v)); break;
                case 1: manifest.last_updated = TRY(sj::read_text(r, v)); break;
                case 2: manifest.active_refunds = TRY(sj::read_list<NerfPatchInfo>(r, v, read_patch)); break;
                case 3:
                    manifest.announcements = TRY(sj::read_list<NerfAnnouncement>(r, v, read_announcement));
                    break;
            }
            return success();
        },
        sj::ArrayForm::Accepted);
}

// These are the only statuses validation accepts, matched exactly and case-sensitively.
bool is_known_status(std::string_view status) {
    return status == "announced" || status == "effective" || status == "uncertain";
}

}  // namespace

// A JSON null yields an empty optional rather than an error. Any other value must be a full
// manifest.
Result<std::optional<NerfManifest>> deserialize_nerf_manifest(strict_json::Reader& reader,
                                                              simdjson::ondemand::value value) {
    if (TRY(sj::is_null(reader, value))) return std::optional<NerfManifest>{};
    return std::optional<NerfManifest>(TRY(read_manifest(reader, value)));
}

Result<NerfManifest> parse_nerf_manifest(std::string_view text) {
    // simdjson's parser needs padding after its input, so the text is copied into a padded string
    // first.
    simdjson::padded_string padded(text);
    od::parser parser;
    od::document doc;
    sj::Reader reader{padded.data(), padded.size(), nullptr, std::nullopt};
    // The lambda sends every failure, from parsing or from reading, through reader.framed once
    // below.
    auto read = [&]() -> Result<NerfManifest> {
        if (auto err = parser.iterate(padded).get(doc)) return reader.fail(err);
        reader.doc = &doc;
        od::value root;
        // A document whose root is a scalar fails with its own type message instead of the raw
        // simdjson error.
        if (auto err = doc.get_value().get(root)) {
            if (err == simdjson::SCALAR_DOCUMENT_AS_VALUE)
                return reader.fail("invalid type: a scalar, expected struct NerfManifest");
            return reader.fail(err);
        }
        NerfManifest manifest = TRY(read_manifest(reader, root));
        // The manifest is returned only after expect_end succeeds.
        TRY(sj::expect_end(reader));
        return manifest;
    };
    auto result = read();
    if (!result) return make_error(reader.framed(result.error()));
    return result;
}

Result<void> validate_nerf_manifest(const NerfManifest& manifest) {
    // An empty version or last_updated fails first. Empty refund and announcement lists pass.
    if (manifest.version.empty() || manifest.last_updated.empty()) return make_error("Invalid nerf manifest");
    for (const NerfPatchInfo& patch : manifest.active_refunds) {
        // A refund patch needs a name, a nonzero deadline timestamp and at least one card.
        if (patch.patch.empty() || patch.refund_end_timestamp == 0 || patch.cards.empty())
            return make_error("Refund patch needs a confirmed deadline and cards");
        // Ids must be unique within one patch, but the same id in two patches is allowed.
        std::unordered_set<std::string_view> ids;
        for (const NerfedCardMeta& card : patch.cards) {
            if (card.id.empty() || card.name.empty() || !ids.insert(card.id).second)
                return make_error("Invalid refund card list");
        }
    }
    for (const NerfAnnouncement& item : manifest.announcements) {
        if (item.patch.empty() || item.cards.empty() || !is_known_status(item.status) ||
            !item.source_url.starts_with("https://"))
            return make_error("Invalid nerf announcement");
    }
    return success();
}

}  // namespace tarnwick::refund_radar
