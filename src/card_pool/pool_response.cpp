#include "card_pool/pool_response.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "json/messages.hpp"

namespace tarnwick::card_pool {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json item_json(const CardPoolItem& item) {
    Json out = Json::object();
    out["card_id"] = item.card_id;
    out["name"] = item.name;
    out["name_en"] = optional_text(item.name_en);
    out["cost"] = item.cost;
    out["rarity"] = item.rarity;
    out["card_class"] = item.card_class;
    return out;
}

// A record's fields by name, from either of its two JSON forms.
struct Field {
    std::string_view key;
    bool required;
};

template <size_t N>
class RecordValue {
public:
    RecordValue(const Json& value, std::string_view name, const std::array<Field, N>& fields)
        : value_(value), name_(name), fields_(fields) {}

    Result<void> check() const {
        if (value_.is_object()) {
            for (const Field& field : fields_)
                if (field.required && !value_.contains(field.key)) return missing_field(field.key);
            return success();
        }
        if (!value_.is_array()) return invalid_type(value_, "struct " + std::string(name_));
        const size_t given = value_.size();
        if (given > N) return invalid_length(given, "fewer elements in array");
        for (size_t i = given; i < N; ++i)
            if (fields_[i].required)
                return invalid_length(given, "struct " + std::string(name_) + " with " + std::to_string(N) + " elements");
        return success();
    }

    // The field's value, or nothing when it was left out.
    const Json* at(size_t index) const {
        if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
        auto found = value_.find(fields_[index].key);
        return found == value_.end() ? nullptr : &*found;
    }

private:
    const Json& value_;
    std::string_view name_;
    const std::array<Field, N>& fields_;
};

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    return std::optional<std::string>(TRY(read_text(*value)));
}

Result<uint32_t> read_u32(const Json& value) {
    const bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
    if (value.is_number_integer() && !negative) {
        if (value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return invalid_value(value, "u32");
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) return invalid_value(value, "u32");  // negative
    return invalid_type(value, "u32");
}

constexpr std::array<Field, 6> kItemFields = {{{"card_id", true},
                                               {"name", true},
                                               {"name_en", false},
                                               {"cost", true},
                                               {"rarity", true},
                                               {"card_class", true}}};

constexpr std::array<Field, 8> kResponseFields = {{{"card_id", true},
                                                   {"title", true},
                                                   {"title_en", true},
                                                   {"pool_type", true},
                                                   {"description", false},
                                                   {"description_en", false},
                                                   {"cards", true},
                                                   {"context_dependent", false}}};

Result<CardPoolItem> read_item(const Json& value) {
    RecordValue record(value, "CardPoolItem", kItemFields);
    TRY(record.check());
    CardPoolItem item;
    item.card_id = TRY(read_text(*record.at(0)));
    item.name = TRY(read_text(*record.at(1)));
    item.name_en = TRY(read_optional_text(record.at(2)));
    item.cost = TRY(read_u32(*record.at(3)));
    item.rarity = TRY(read_text(*record.at(4)));
    item.card_class = TRY(read_text(*record.at(5)));
    return item;
}

}  // namespace

Json card_pool_response_json(const std::optional<CardPoolResponse>& pool) {
    if (!pool) return Json(nullptr);
    Json out = Json::object();
    out["card_id"] = pool->card_id;
    out["title"] = pool->title;
    out["title_en"] = pool->title_en;
    out["pool_type"] = pool->pool_type;
    out["description"] = optional_text(pool->description);
    out["description_en"] = optional_text(pool->description_en);
    Json cards = Json::array();
    for (const CardPoolItem& item : pool->cards) cards.push_back(item_json(item));
    out["cards"] = std::move(cards);
    out["context_dependent"] = pool->context_dependent;
    return out;
}

std::string write_card_pool_response(const std::optional<CardPoolResponse>& pool) {
    return card_pool_response_json(pool).dump();
}

Result<std::vector<CardPoolItem>> read_card_pool_items(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<CardPoolItem> items;
    items.reserve(value.size());
    for (const Json& element : value) items.push_back(TRY(read_item(element)));
    return items;
}

Result<std::optional<CardPoolResponse>> read_card_pool_response(const Json& value) {
    if (value.is_null()) return std::optional<CardPoolResponse>();
    RecordValue record(value, "CardPoolResponse", kResponseFields);
    TRY(record.check());
    CardPoolResponse pool;
    pool.card_id = TRY(read_text(*record.at(0)));
    pool.title = TRY(read_text(*record.at(1)));
    pool.title_en = TRY(read_text(*record.at(2)));
    pool.pool_type = TRY(read_text(*record.at(3)));
    pool.description = TRY(read_optional_text(record.at(4)));
    pool.description_en = TRY(read_optional_text(record.at(5)));
    pool.cards = TRY(read_card_pool_items(*record.at(6)));
    if (const Json* flag = record.at(7)) {
        if (!flag->is_boolean()) return invalid_type(*flag, "a boolean");
        pool.context_dependent = flag->get<bool>();
    }
    return std::optional<CardPoolResponse>(std::move(pool));
}

}  // namespace tarnwick::card_pool
