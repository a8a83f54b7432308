#include "card_db/card_meta_json.hpp"

#include <array>

#include "card_db/json_read.hpp"

namespace tarnwick::card_db {
namespace od = simdjson::ondemand;

namespace {

// Field keys in declaration order; a field's index is its bit in the mask of
// fields already seen.
constexpr std::array<std::string_view, 22> kCardFields = {
    "n",    "e",       "c",    "r",           "k",     "s",         "set",        "free",
    "hn",   "hg",      "hc",   "dbf",         "text",  "text_en",   "kind",       "collectible",
    "races", "mechanics", "rune_count", "summon_pools", "related_cards", "classes"};

constexpr std::array<std::string_view, 16> kPoolFields = {
    "min_cost", "max_cost", "race",   "rarity",    "mechanic", "costs",     "mechanics_any",
    "races_any", "source",  "kind",   "opponent",  "from_past", "discover", "any_class",
    "variable_cost", "cost_extreme"};

// The record's keys by their first letter and length, tested exactly.
int card_field_index(std::string_view key) {
    if (key.empty()) return -1;
    int index = -1;
    switch (key[0]) {
        case 'n': index = 0; break;
        case 'e': index = 1; break;
        case 'c':
            index = key.size() == 1 ? 2 : key.size() == 11 ? 15 : 21;
            break;
        case 'r':
            index = key.size() == 1 ? 3 : key.size() == 5 ? 16 : key.size() == 10 ? 18 : 20;
            break;
        case 'k': index = key.size() == 1 ? 4 : 14; break;
        case 's': index = key.size() == 1 ? 5 : key.size() == 3 ? 6 : 19; break;
        case 'f': index = 7; break;
        case 'h': index = key == "hn" ? 8 : key == "hg" ? 9 : 10; break;
        case 'd': index = 11; break;
        case 't': index = key.size() == 4 ? 12 : 13; break;
        case 'm': index = 17; break;
        default: return -1;
    }
    return kCardFields[static_cast<size_t>(index)] == key ? index : -1;
}

template <size_t N>
int field_index(const std::array<std::string_view, N>& fields, std::string_view key) {
    for (size_t i = 0; i < N; ++i) {
        if (fields[i] == key) return static_cast<int>(i);
    }
    return -1;
}

// Reads one field's value into `slot` with `reader`; passes failures on.
#define READ_FIELD(slot, reader)                              \
    do {                                                      \
        auto read = reader(field.value(), json);              \
        if (!read.ok()) return std::move(read).take_error();  \
        slot = std::move(read).value();                       \
    } while (false)

// The same for readers that write into the field in place.
#define READ_INTO(slot, reader)                               \
    do {                                                      \
        auto read = reader(field.value(), json, slot);        \
        if (!read.ok()) return read;                          \
    } while (false)

// Opens the object of a record, or says what was there instead.
Result<od::object> open_record(od::value& value, std::string_view json, std::string_view type_name,
                               const char** start) {
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type != od::json_type::object) return json_invalid_type(value, type_name, json);
    *start = value.raw_json_token().data();
    od::object object;
    if (auto ec = value.get_object().get(object)) return json_syntax_error(ec, value, json);
    return object;
}

Result<std::vector<SummonPoolFilter>> read_pool_list(od::value value, std::string_view json) {
    return read_json_list<SummonPoolFilter>(value, json, read_summon_pool_filter);
}

}  // namespace

Result<SummonPoolFilter> read_summon_pool_filter(od::value value, std::string_view json) {
    const char* start = nullptr;
    auto opened = open_record(value, json, "struct SummonPoolFilter", &start);
    if (!opened.ok()) return std::move(opened).take_error();
    od::object object = opened.value();
    SummonPoolFilter rule;
    uint32_t seen = 0;
    for (auto entry : object) {
        od::field field;
        if (auto ec = std::move(entry).get(field)) return json_syntax_error(ec, value, json);
        const char* key_text = field.key().raw();
        std::string_view key;
        if (auto ec = field.unescaped_key().get(key)) return json_syntax_error(ec, value, json);
        int index = field_index(kPoolFields, key);
        if (index < 0) {
            auto skipped = skip_json_value(field.value(), json);
            if (!skipped.ok()) return std::move(skipped).take_error();
            continue;
        }
        if (seen & (1u << index)) return json_duplicate_field(kPoolFields[index], key_text, json);
        seen |= 1u << index;
        switch (index) {
            case 0: READ_FIELD(rule.min_cost, read_json_optional_u32); break;
            case 1: READ_FIELD(rule.max_cost, read_json_optional_u32); break;
            case 2: READ_FIELD(rule.race, read_json_optional_string); break;
            case 3: READ_FIELD(rule.rarity, read_json_optional_string); break;
            case 4: READ_FIELD(rule.mechanic, read_json_optional_string); break;
            case 5: READ_FIELD(rule.costs, read_json_u32_list); break;
            case 6: READ_FIELD(rule.mechanics_any, read_json_string_list); break;
            case 7: READ_FIELD(rule.races_any, read_json_string_list); break;
            case 8: READ_FIELD(rule.source, read_json_string); break;
            case 9: READ_FIELD(rule.kind, read_json_string); break;
            case 10: READ_FIELD(rule.opponent, read_json_bool); break;
            case 11: READ_FIELD(rule.from_past, read_json_bool); break;
            case 12: READ_FIELD(rule.discover, read_json_bool); break;
            case 13: READ_FIELD(rule.any_class, read_json_bool); break;
            case 14: READ_FIELD(rule.variable_cost, read_json_optional_string); break;
            case 15: READ_FIELD(rule.cost_extreme, read_json_optional_string); break;
        }
    }
    return rule;
}

namespace {

// Reads into a default-constructed record, so that the map reader can fill
// its slot in place.
Result<void> read_card_meta_into(od::value value, std::string_view json, RawCardMeta& meta) {
    const char* start = nullptr;
    auto opened = open_record(value, json, "struct RawCardMeta", &start);
    if (!opened.ok()) return std::move(opened).take_error();
    od::object object = opened.value();
    uint32_t seen = 0;
    for (auto entry : object) {
        od::field field;
        if (auto ec = std::move(entry).get(field)) return json_syntax_error(ec, value, json);
        const char* key_text = field.key().raw();
        std::string_view key;
        if (auto ec = field.unescaped_key().get(key)) return json_syntax_error(ec, value, json);
        int index = card_field_index(key);
        if (index < 0) {
            auto skipped = skip_json_value(field.value(), json);
            if (!skipped.ok()) return std::move(skipped).take_error();
            continue;
        }
        if (seen & (1u << index)) return json_duplicate_field(kCardFields[index], key_text, json);
        seen |= 1u << index;
        switch (index) {
            case 0: READ_INTO(meta.n, read_json_string_into); break;
            case 1: READ_INTO(meta.e, read_json_string_into); break;
            case 2: READ_INTO(meta.c, read_json_u32_into); break;
            case 3: READ_INTO(meta.r, read_json_string_into); break;
            case 4: READ_INTO(meta.k, read_json_string_into); break;
            case 5: READ_INTO(meta.s, read_json_bool_into); break;
            case 6: READ_INTO(meta.set, read_json_string_into); break;
            case 7: READ_INTO(meta.free, read_json_bool_into); break;
            case 8: READ_INTO(meta.hn, read_json_bool_into); break;
            case 9: READ_INTO(meta.hg, read_json_bool_into); break;
            case 10: READ_INTO(meta.hc, read_json_bool_into); break;
            case 11: READ_INTO(meta.dbf, read_json_u32_into); break;
            case 12: READ_INTO(meta.text, read_json_string_into); break;
            case 13: READ_INTO(meta.text_en, read_json_string_into); break;
            case 14: READ_INTO(meta.kind, read_json_string_into); break;
            case 15: READ_FIELD(meta.collectible, read_json_optional_bool); break;
            case 16: READ_INTO(meta.races, read_json_string_list_into); break;
            case 17: READ_INTO(meta.mechanics, read_json_string_list_into); break;
            case 18: READ_INTO(meta.rune_count, read_json_u32_into); break;
            case 19: READ_FIELD(meta.summon_pools, read_pool_list); break;
            case 20: READ_INTO(meta.related_cards, read_json_string_list_into); break;
            case 21: READ_INTO(meta.classes, read_json_string_list_into); break;
        }
    }
    // The required fields are the first seven; the first one missing is named.
    for (int i = 0; i < 7; ++i) {
        if (!(seen & (1u << i))) return json_missing_field(kCardFields[i], start, json);
    }
    return success();
}

}  // namespace

Result<RawCardMeta> read_card_meta(od::value value, std::string_view json) {
    RawCardMeta meta;
    auto read = read_card_meta_into(value, json, meta);
    if (!read.ok()) return std::move(read).take_error();
    return meta;
}

#undef READ_FIELD
#undef READ_INTO

Result<CardMetaMap> read_card_meta_map(od::value value, std::string_view json) {
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type != od::json_type::object) return json_invalid_type(value, "a map", json);
    od::object object;
    if (auto ec = value.get_object().get(object)) return json_syntax_error(ec, value, json);
    CardMetaMap map;
    map.reserve(json.size() / 400);
    for (auto entry : object) {
        od::field field;
        if (auto ec = std::move(entry).get(field)) return json_syntax_error(ec, value, json);
        std::string_view key;
        if (auto ec = field.unescaped_key().get(key)) return json_syntax_error(ec, value, json);
        auto [slot, inserted] = map.try_emplace(std::string(key));
        if (!inserted) slot->second = RawCardMeta{};  // a later record replaces the earlier
        auto read = read_card_meta_into(field.value(), json, slot->second);
        if (!read.ok()) return std::move(read).take_error();
    }
    return map;
}


Result<RawCardMeta> card_meta_from_json(std::string_view text) {
    return read_json_document<RawCardMeta>(text, "struct RawCardMeta", read_card_meta);
}

Result<SummonPoolFilter> summon_pool_filter_from_json(std::string_view text) {
    return read_json_document<SummonPoolFilter>(text, "struct SummonPoolFilter", read_summon_pool_filter);
}

Result<CardMetaMap> card_meta_map_from_json(std::string_view text) {
    return read_json_document<CardMetaMap>(text, "a map", read_card_meta_map);
}

}  // namespace tarnwick::card_db
