/*
 * Reads and checks the downloaded card data documents. Each read_*_document function pairs a
 * FieldSpec table with a lambda whose index is that field's position in the table, and hands both
 * to json::read_record. parse_card_data compares the body's SHA-256 with the index's digest before
 * parsing, then checks the schema, each card, each image, the expansion catalogue and any nerf
 * manifest, stopping at the first failure. The cache file is written with nlohmann's ordered JSON
 * and read back with the same reader as the other documents.
 */
#include "card_data/documents.hpp"

#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/digest.hpp"
#include "card_db/card_meta_json.hpp"
#include "json/reader.hpp"

namespace tarnwick::card_data {
namespace {

using json::read_json_string;
using json::read_json_u32;
using json::read_json_u64;
namespace od = simdjson::ondemand;

// An image's fields by position in `fields`: 0 status, 1 path, 2 sha256. Whether a ready image's
// path and digest are well formed is checked later, in parse_card_data.
Result<ImageAsset> read_image_asset(od::value value, std::string_view json) {
    static constexpr json::FieldSpec fields[] = {{"status", true}, {"path"}, {"sha256"}};
    return json::read_record<ImageAsset>(
        value, json, "ImageAsset", fields,
        [](unsigned index, od::value v, std::string_view j, ImageAsset& image) -> Result<void> {
            switch (index) {
                case 0:
                    image.status = TRY(read_json_string(v, j));
                    break;
                case 1:
                    image.path = TRY(read_json_string(v, j));
                    break;
                case 2:
                    image.sha256 = TRY(read_json_string(v, j));
                    break;
            }
            return success();
        });
}

// A catalogue row; rotated is read with read_json_optional_u64 into an optional. The rule that
// rotated comes after release is checked in validate_expansions, not here.
Result<Expansion> read_expansion(od::value value, std::string_view json) {
    static constexpr json::FieldSpec fields[] = {
        {"set", true}, {"name", true}, {"name_en", true}, {"release", true}, {"rotated"},
    };
    return json::read_record<Expansion>(
        value, json, "Expansion", fields,
        [](unsigned index, od::value v, std::string_view j, Expansion& row) -> Result<void> {
            switch (index) {
                case 0:
                    row.set = TRY(read_json_string(v, j));
                    break;
                case 1:
                    row.name = TRY(read_json_string(v, j));
                    break;
                case 2:
                    row.name_en = TRY(read_json_string(v, j));
                    break;
                case 3:
                    row.release = TRY(read_json_u64(v, j));
                    break;
                case 4:
                    row.rotated = TRY(json::read_json_optional_u64(v, j));
                    break;
            }
            return success();
        });
}

// An image key that occurs twice keeps the later value.
Result<std::unordered_map<std::string, ImageAsset>> read_image_map(od::value value, std::string_view json) {
    od::json_type type;
    // The type is checked first so that an array or a string is reported as not being a map,
    // rather than failing inside get_object.
    if (auto err = value.type().get(type)) return json::json_syntax_error(err, value, json);
    if (type != od::json_type::object) return json::json_invalid_type(value, "a map", json);
    od::object object;
    if (auto err = value.get_object().get(object)) return json::json_syntax_error(err, value, json);
    std::unordered_map<std::string, ImageAsset> out;
    for (auto item : object) {
        od::field field;
        if (auto err = std::move(item).get(field)) return json::json_syntax_error(err, value, json);
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) return json::json_syntax_error(err, value, json);
        // Copied out of the parser's view so the map owns its keys.
        std::string name(key);
        out.insert_or_assign(std::move(name), TRY(read_image_asset(field.value(), json)));
    }
    return out;
}

// Top-level fields by position: schema_version, build, metadata, images, expansions, nerfs. nerfs
// lands in an optional that stays empty unless the field was read, so parse_card_data validates it
// only then.
Result<CardData> read_card_data_document(od::value value, std::string_view json) {
    static constexpr json::FieldSpec fields[] = {
        {"schema_version", true}, {"build", true}, {"metadata", true}, {"images"}, {"expansions"}, {"nerfs"},
    };
    return json::read_record<CardData>(
        value, json, "CardData", fields,
        [](unsigned index, od::value v, std::string_view j, CardData& data) -> Result<void> {
            switch (index) {
                case 0:
                    data.schema_version = TRY(read_json_u32(v, j));
                    break;
                case 1:
                    data.build = TRY(read_json_string(v, j));
                    break;
                case 2:
                    data.metadata = TRY(card_db::read_card_meta_map(v, j));
                    break;
                case 3:
                    data.images = TRY(read_image_map(v, j));
                    break;
                case 4:
                    data.expansions = TRY(json::read_json_list<Expansion>(v, j, read_expansion));
                    break;
                case 5:
                    data.nerfs = TRY(deserialize_nerf_manifest(v, j));
                    break;
            }
            return success();
        });
}

// Values are only read here; check_data_index decides whether they may be used.
Result<DataIndex> read_index_document(od::value value, std::string_view json) {
    static constexpr json::FieldSpec fields[] = {{"schema_version", true}, {"sha256", true}, {"path", true}};
    return json::read_record<DataIndex>(
        value, json, "DataIndex", fields,
        [](unsigned index, od::value v, std::string_view j, DataIndex& out) -> Result<void> {
            switch (index) {
                case 0:
                    out.schema_version = TRY(read_json_u32(v, j));
                    break;
                case 1:
                    out.sha256 = TRY(read_json_string(v, j));
                    break;
                case 2:
                    out.path = TRY(read_json_string(v, j));
                    break;
            }
            return success();
        });
}

// body is one JSON string holding the whole data file's text.
Result<CachedData> read_cached_document(od::value value, std::string_view json) {
    static constexpr json::FieldSpec fields[] = {{"revision", true}, {"base_url", true}, {"body", true}};
    return json::read_record<CachedData>(
        value, json, "CachedData", fields,
        [](unsigned index, od::value v, std::string_view j, CachedData& out) -> Result<void> {
            switch (index) {
                case 0:
                    out.revision = TRY(read_json_string(v, j));
                    break;
                case 1:
                    out.base_url = TRY(read_json_string(v, j));
                    break;
                case 2:
                    out.body = TRY(read_json_string(v, j));
                    break;
            }
            return success();
        });
}

// Card ids are non-empty ASCII letters, digits and underscores: "SV1_001" passes, "SV-1" and "" do
// not.
bool is_card_id(std::string_view id) {
    if (id.empty()) return false;
    for (char ch : id) {
        bool ok =
            (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// A relative path under `prefix` that cannot climb out of it: no "..", also
// not spelled with percent-encoded dots (servers decode those before they
// resolve the path), and no query, fragment or backslash.
bool is_contained_path(std::string_view path, std::string_view prefix) {
    // The prefix must match literally: "versions" without the slash, or "Versions/", fails here.
    if (path.size() < prefix.size() || !path.starts_with(prefix)) return false;
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        char ch = path[i];
        if (ch == '#' || ch == '?' || ch == '\\') return false;
        // %2e or %2E is counted as a dot, so "versions/%2E%2e/x" decodes to "versions/../x" and is
        // refused. Any other escape is kept as written.
        if (ch == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
            (path[i + 2] == 'e' || path[i + 2] == 'E')) {
            decoded.push_back('.');
            i += 2;
            continue;
        }
        decoded.push_back(ch);
    }
    // Any ".." anywhere is refused, even inside a name: "images/a..png" fails too.
    return decoded.find("..") == std::string::npos;
}

}  // namespace

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char ch : text) {
        bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (!ok) return false;
    }
    return true;
}

Result<DataIndex> read_data_index(std::string_view text) {
    return json::read_json_document<DataIndex>(text, "struct DataIndex", read_index_document);
}

Result<void> check_data_index(const DataIndex& index) {
    // The three checks share one message, so the caller cannot tell which of them failed.
    if (index.schema_version != 1 || !is_hex_digest(index.sha256) ||
        !is_contained_path(index.path, "versions/"))
        return make_error("Invalid card data index");
    return success();
}

bool is_valid_image_path(std::string_view path) { return is_contained_path(path, "images/"); }

Result<void> validate_expansions(const std::vector<Expansion>& expansions) {
    // Views into the rows' own set strings, which outlive this loop.
    std::unordered_set<std::string_view> sets;
    for (const Expansion& row : expansions) {
        // One message covers an empty set, name or English name, a set code seen earlier, and a
        // rotation not after release: release 100 with rotated 100 fails, with rotated 101 passes.
        // A row without rotated skips that last check.
        if (row.set.empty() || row.name.empty() || row.name_en.empty() || !sets.insert(row.set).second ||
            (row.rotated && row.release >= *row.rotated))
            return make_error("Invalid expansion catalog");
    }
    return success();
}

Result<CardData> parse_card_data(std::string_view body, std::string_view expected_digest) {
    // The digest is compared on the raw bytes before any parsing, and must itself be 64 hex
    // digits; the comparison is exact, so its case must match what sha256_hex produces.
    if (!is_hex_digest(expected_digest) || sha256_hex(body) != expected_digest)
        return make_error("Card data checksum mismatch");

    CardData data = TRY(json::read_json_document<CardData>(body, "struct CardData", read_card_data_document));

    // An empty metadata map is refused, so a file with no cards is never accepted.
    if (data.schema_version != 1 || data.build.empty() || data.metadata.empty())
        return make_error("Invalid card data schema");

    // Every card needs a well-formed id and a non-empty name, English name and set; the first
    // failing card in the map's iteration order is the one reported.
    for (const auto& [id, card] : data.metadata) {
        if (!is_card_id(id) || card.name.empty() || card.english_name.empty() || card.set.empty())
            return make_error("Invalid card metadata: " + id);
    }

    for (const auto& [key, image] : data.images) {
        bool valid = false;
        // Only "ready" and "pending" are known; a pending image needs nothing else, and any other
        // status, an empty one included, rejects the file. Which bad key is named depends on the
        // unordered map's order.
        if (image.status == "ready")
            valid = is_hex_digest(image.sha256) && is_valid_image_path(image.path);
        else if (image.status == "pending")
            valid = true;
        if (!valid) return make_error("Invalid card image: " + key);
    }

    TRY(validate_expansions(data.expansions));
    if (data.nerfs) TRY(validate_nerf_manifest(*data.nerfs));
    return data;
}

Result<CachedData> read_cached_data(std::string_view text) {
    // A leading UTF-8 byte-order mark is refused outright rather than skipped.
    if (text.starts_with("\xEF\xBB\xBF")) return make_error("byte-order mark before the cache document");
    return json::read_json_document<CachedData>(text, "struct CachedData", read_cached_document);
}

std::string write_cached_data(const CachedData& cached) {
    // ordered_json keeps insertion order, which is what puts the keys in revision, base_url, body
    // order; dump() with no indent gives the compact form.
    nlohmann::ordered_json doc;
    doc["revision"] = cached.revision;
    doc["base_url"] = cached.base_url;
    doc["body"] = cached.body;
    return doc.dump();
}

}  // namespace tarnwick::card_data
