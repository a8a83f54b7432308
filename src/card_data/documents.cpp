#include "card_data/documents.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <unordered_set>

#include "card_data/strict_json.hpp"
#include "lib/digest.hpp"

namespace tarnwick::card_data {
namespace {

namespace sj = strict_json;
namespace od = simdjson::ondemand;
using card_db::RawCardMeta;
using card_db::SummonPoolFilter;

Result<std::vector<std::string>> read_text_list(sj::Reader& r, od::value v) {
    return sj::read_list<std::string>(r, v, sj::read_text);
}

Result<std::vector<uint32_t>> read_u32_list(sj::Reader& r, od::value v) {
    return sj::read_list<uint32_t>(r, v, sj::read_u32);
}

Result<std::optional<uint32_t>> read_optional_u32(sj::Reader& r, od::value v) {
    if (TRY(sj::is_null(r, v))) return std::optional<uint32_t>{};
    return std::optional<uint32_t>(TRY(sj::read_u32(r, v)));
}

Result<SummonPoolFilter> read_pool_rule(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"min_cost"}, {"max_cost"}, {"race"},      {"rarity"},   {"mechanic"}, {"costs"},
        {"mechanics_any"}, {"races_any"}, {"source"}, {"kind"}, {"opponent"}, {"from_past"},
        {"discover"}, {"any_class"}, {"variable_cost"}, {"cost_extreme"},
    };
    return sj::read_record<SummonPoolFilter>(
        reader, value, "SummonPoolFilter", fields,
        [](sj::Reader& r, unsigned index, od::value v, SummonPoolFilter& rule) -> Result<void> {
            switch (index) {
                case 0: rule.min_cost = TRY(read_optional_u32(r, v)); break;
                case 1: rule.max_cost = TRY(read_optional_u32(r, v)); break;
                case 2: rule.race = TRY(sj::read_optional_text(r, v)); break;
                case 3: rule.rarity = TRY(sj::read_optional_text(r, v)); break;
                case 4: rule.mechanic = TRY(sj::read_optional_text(r, v)); break;
                case 5: rule.costs = TRY(read_u32_list(r, v)); break;
                case 6: rule.mechanics_any = TRY(read_text_list(r, v)); break;
                case 7: rule.races_any = TRY(read_text_list(r, v)); break;
                case 8: rule.source = TRY(sj::read_text(r, v)); break;
                case 9: rule.kind = TRY(sj::read_text(r, v)); break;
                case 10: rule.opponent = TRY(sj::read_bool(r, v)); break;
                case 11: rule.from_past = TRY(sj::read_bool(r, v)); break;
                case 12: rule.discover = TRY(sj::read_bool(r, v)); break;
                case 13: rule.any_class = TRY(sj::read_bool(r, v)); break;
                case 14: rule.variable_cost = TRY(sj::read_optional_text(r, v)); break;
                case 15: rule.cost_extreme = TRY(sj::read_optional_text(r, v)); break;
            }
            return success();
        });
}

Result<RawCardMeta> read_card_record(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"n", true},     {"e", true},          {"c", true},           {"r", true},          {"k", true},
        {"s", true},     {"set", true},        {"free"},              {"hn"},               {"hg"},
        {"hc"},          {"dbf"},              {"text"},              {"text_en"},          {"kind"},
        {"collectible"}, {"races"},            {"mechanics"},         {"rune_count"},       {"summon_pools"},
        {"related_cards"}, {"classes"},
    };
    return sj::read_record<RawCardMeta>(
        reader, value, "RawCardMeta", fields,
        [](sj::Reader& r, unsigned index, od::value v, RawCardMeta& card) -> Result<void> {
            switch (index) {
                case 0: card.n = TRY(sj::read_text(r, v)); break;
                case 1: card.e = TRY(sj::read_text(r, v)); break;
                case 2: card.c = TRY(sj::read_u32(r, v)); break;
                case 3: card.r = TRY(sj::read_text(r, v)); break;
                case 4: card.k = TRY(sj::read_text(r, v)); break;
                case 5: card.s = TRY(sj::read_bool(r, v)); break;
                case 6: card.set = TRY(sj::read_text(r, v)); break;
                case 7: card.free = TRY(sj::read_bool(r, v)); break;
                case 8: card.hn = TRY(sj::read_bool(r, v)); break;
                case 9: card.hg = TRY(sj::read_bool(r, v)); break;
                case 10: card.hc = TRY(sj::read_bool(r, v)); break;
                case 11: card.dbf = TRY(sj::read_u32(r, v)); break;
                case 12: card.text = TRY(sj::read_text(r, v)); break;
                case 13: card.text_en = TRY(sj::read_text(r, v)); break;
                case 14: card.kind = TRY(sj::read_text(r, v)); break;
                case 15:
                    if (TRY(sj::is_null(r, v)))
                        card.collectible.reset();
                    else
                        card.collectible = TRY(sj::read_bool(r, v));
                    break;
                case 16: card.races = TRY(read_text_list(r, v)); break;
                case 17: card.mechanics = TRY(read_text_list(r, v)); break;
                case 18: card.rune_count = TRY(sj::read_u32(r, v)); break;
                case 19: card.summon_pools = TRY(sj::read_list<SummonPoolFilter>(r, v, read_pool_rule)); break;
                case 20: card.related_cards = TRY(read_text_list(r, v)); break;
                case 21: card.classes = TRY(read_text_list(r, v)); break;
            }
            return success();
        });
}

Result<ImageAsset> read_image_asset(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {{"status", true}, {"path"}, {"sha256"}};
    return sj::read_record<ImageAsset>(
        reader, value, "ImageAsset", fields,
        [](sj::Reader& r, unsigned index, od::value v, ImageAsset& image) -> Result<void> {
            switch (index) {
                case 0: image.status = TRY(sj::read_text(r, v)); break;
                case 1: image.path = TRY(sj::read_text(r, v)); break;
                case 2: image.sha256 = TRY(sj::read_text(r, v)); break;
            }
            return success();
        });
}

Result<Expansion> read_expansion(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"set", true}, {"name", true}, {"name_en", true}, {"release", true}, {"rotated"},
    };
    return sj::read_record<Expansion>(
        reader, value, "Expansion", fields,
        [](sj::Reader& r, unsigned index, od::value v, Expansion& row) -> Result<void> {
            switch (index) {
                case 0: row.set = TRY(sj::read_text(r, v)); break;
                case 1: row.name = TRY(sj::read_text(r, v)); break;
                case 2: row.name_en = TRY(sj::read_text(r, v)); break;
                case 3: row.release = TRY(sj::read_u64(r, v)); break;
                case 4: row.rotated = TRY(sj::read_optional_u64(r, v)); break;
            }
            return success();
        });
}

// A map member whose name occurs twice keeps the later value.
template <typename T, typename ReadValue>
Result<std::unordered_map<std::string, T>> read_map(sj::Reader& reader, od::value value, ReadValue read_value) {
    od::object object = TRY(sj::read_object(reader, value, "a map"));
    std::unordered_map<std::string, T> out;
    for (auto item : object) {
        od::field field;
        if (auto err = std::move(item).get(field)) return reader.fail(err);
        std::string key(TRY(sj::read_key(reader, field)));
        out.insert_or_assign(std::move(key), TRY(read_value(reader, field.value())));
    }
    return out;
}

Result<CardData> read_card_data_document(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {
        {"schema_version", true}, {"build", true}, {"metadata", true}, {"images"}, {"expansions"}, {"nerfs"},
    };
    return sj::read_record<CardData>(
        reader, value, "CardData", fields,
        [](sj::Reader& r, unsigned index, od::value v, CardData& data) -> Result<void> {
            switch (index) {
                case 0: data.schema_version = TRY(sj::read_u32(r, v)); break;
                case 1: data.build = TRY(sj::read_text(r, v)); break;
                case 2: data.metadata = TRY(read_map<RawCardMeta>(r, v, read_card_record)); break;
                case 3: data.images = TRY(read_map<ImageAsset>(r, v, read_image_asset)); break;
                case 4: data.expansions = TRY(sj::read_list<Expansion>(r, v, read_expansion)); break;
                case 5: data.nerfs = TRY(refund_radar::deserialize_nerf_manifest(r, v)); break;
            }
            return success();
        });
}

Result<DataIndex> read_index_document(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {{"schema_version", true}, {"sha256", true}, {"path", true}};
    return sj::read_record<DataIndex>(
        reader, value, "DataIndex", fields,
        [](sj::Reader& r, unsigned index, od::value v, DataIndex& out) -> Result<void> {
            switch (index) {
                case 0: out.schema_version = TRY(sj::read_u32(r, v)); break;
                case 1: out.sha256 = TRY(sj::read_text(r, v)); break;
                case 2: out.path = TRY(sj::read_text(r, v)); break;
            }
            return success();
        });
}

Result<CachedData> read_cached_document(sj::Reader& reader, od::value value) {
    static constexpr sj::FieldSpec fields[] = {{"revision", true}, {"base_url", true}, {"body", true}};
    return sj::read_record<CachedData>(
        reader, value, "CachedData", fields,
        [](sj::Reader& r, unsigned index, od::value v, CachedData& out) -> Result<void> {
            switch (index) {
                case 0: out.revision = TRY(sj::read_text(r, v)); break;
                case 1: out.base_url = TRY(sj::read_text(r, v)); break;
                case 2: out.body = TRY(sj::read_text(r, v)); break;
            }
            return success();
        });
}

// Reads one whole document with `read_root`; the error is framed with the
// line and column where reading stopped.
template <typename T, typename ReadRoot>
Result<T> read_document(std::string_view text, std::string_view struct_name, ReadRoot read_root) {
    simdjson::padded_string padded(text);
    od::parser parser;
    od::document doc;
    sj::Reader reader{padded.data(), padded.size(), nullptr, std::nullopt};
    auto read = [&]() -> Result<T> {
        if (auto err = parser.iterate(padded).get(doc)) return reader.fail(err);
        reader.doc = &doc;
        od::value root;
        if (auto err = doc.get_value().get(root)) {
            if (err == simdjson::SCALAR_DOCUMENT_AS_VALUE)
                return reader.fail("invalid type: a scalar, expected struct " + std::string(struct_name));
            return reader.fail(err);
        }
        T out = TRY(read_root(reader, root));
        TRY(sj::expect_end(reader));
        return out;
    };
    auto result = read();
    if (!result) return make_error(reader.framed(result.error()));
    return result;
}

bool is_card_id(std::string_view id) {
    if (id.empty()) return false;
    for (char ch : id) {
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// A relative path under `prefix` that cannot climb out of it: no "..", also
// not spelled with percent-encoded dots (servers decode those before they
// resolve the path), and no query, fragment or backslash.
bool is_contained_path(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size() || !path.starts_with(prefix)) return false;
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        char ch = path[i];
        if (ch == '#' || ch == '?' || ch == '\\') return false;
        if (ch == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
            (path[i + 2] == 'e' || path[i + 2] == 'E')) {
            decoded.push_back('.');
            i += 2;
            continue;
        }
        decoded.push_back(ch);
    }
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
    return read_document<DataIndex>(text, "DataIndex", read_index_document);
}

Result<void> check_data_index(const DataIndex& index) {
    if (index.schema_version != 1 || !is_hex_digest(index.sha256) || !is_contained_path(index.path, "versions/"))
        return make_error("Invalid card data index");
    return success();
}

bool is_valid_image_path(std::string_view path) { return is_contained_path(path, "images/"); }

Result<void> validate_expansions(const std::vector<Expansion>& expansions) {
    std::unordered_set<std::string_view> sets;
    for (const Expansion& row : expansions) {
        if (row.set.empty() || row.name.empty() || row.name_en.empty() || !sets.insert(row.set).second ||
            (row.rotated && row.release >= *row.rotated))
            return make_error("Invalid expansion catalog");
    }
    return success();
}

Result<CardData> parse_card_data(std::string_view body, std::string_view expected_digest) {
    if (!is_hex_digest(expected_digest) || sha256_hex(body) != expected_digest)
        return make_error("Card data checksum mismatch");

    CardData data = TRY(read_document<CardData>(body, "CardData", read_card_data_document));

    if (data.schema_version != 1 || data.build.empty() || data.metadata.empty())
        return make_error("Invalid card data schema");

    for (const auto& [id, card] : data.metadata) {
        if (!is_card_id(id) || card.n.empty() || card.e.empty() || card.set.empty())
            return make_error("Invalid card metadata: " + id);
    }

    for (const auto& [key, image] : data.images) {
        bool valid = false;
        if (image.status == "ready")
            valid = is_hex_digest(image.sha256) && is_valid_image_path(image.path);
        else if (image.status == "pending")
            valid = true;
        if (!valid) return make_error("Invalid card image: " + key);
    }

    TRY(validate_expansions(data.expansions));
    if (data.nerfs) TRY(refund_radar::validate_nerf_manifest(*data.nerfs));
    return data;
}

Result<CachedData> read_cached_data(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return make_error("byte-order mark before the cache document");
    return read_document<CachedData>(text, "CachedData", read_cached_document);
}

std::string write_cached_data(const CachedData& cached) {
    nlohmann::ordered_json doc;
    doc["revision"] = cached.revision;
    doc["base_url"] = cached.base_url;
    doc["body"] = cached.body;
    return doc.dump();
}

}  // namespace tarnwick::card_data
