/*
 * Decodes the disenchant records and their two enums from JSON. Each record decoder keeps a static
 * RecordShape, wraps the value in a RecordReader, and calls check() first, which refuses anything
 * that is neither an object nor an array of allowed length. It then reads each field by index
 * through required or with_default, and the reader finds that field by key in an object or by
 * position in an array. Enums go through decode_variant, which turns a name into the enum value at
 * the same position in a name table, so each table must list names in the enum's declaration
 * order.
 */
#include "lib/commands/strategy_records.hpp"

#include <array>

namespace tarnwick::commands {
namespace {

// Reads the fields of a record from either form. `fields` are the names in
// declaration order; `least` is how many array elements are required (the
// rest may be left off); `optional` marks object keys that may be missing.
struct RecordShape {
    // Used only in error text: the invalid_type message for a value of the wrong kind, and the
    // expected length for an array of the wrong size.
    const char* name;  // "struct SafeStrategyConfig"
    std::vector<const char*> fields;
    // Array form only: an array shorter than this or longer than fields fails check().
    // DisenchantTarget has 10 fields and least 8, so arrays of 8, 9 or 10 elements pass, and 7 or
    // 11 fail.
    size_t least;
};

// Holds references to the value and the shape, so it must not outlive either. Each decoder below
// keeps its shape in a function-local static and uses the reader only within the call.
class RecordReader {
public:
    RecordReader(const Json& value, const RecordShape& shape) : value_(value), shape_(shape) {}

    // An object passes with any keys, even none; missing keys fail later, when required reads
    // them.
    Result<void> check() const {
        if (value_.is_object()) return success();
        if (value_.is_array()) {
            size_t n = value_.size();
            // The expected text names the full field count even when fewer elements are allowed,
            // e.g. "struct DisenchantTarget with 10 elements" for an 11-element array.
            if (n < shape_.least || n > shape_.fields.size()) return invalid_length(n, expected_length());
            return success();
        }
        return invalid_type(value_, shape_.name);
    }

    // The value of field `index`; nothing when it is absent (a missing key, or
    // an array element left off).
    const Json* field(size_t index) const {
        // Only an index past the end counts as absent; a null element that is present is returned
        // and passed on to the decoder.
        if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
        // Looks up by field name, so keys that the shape does not list are never read.
        auto it = value_.find(shape_.fields[index]);
        return it == value_.end() ? nullptr : &*it;
    }

    template <typename T>
    Result<T> required(size_t index) const {
        const Json* v = field(index);
        // The error names the field even in the array form, where the element was left off.
        if (v == nullptr) return missing_field(shape_.fields[index]);
        return Decoder<T>::decode(*v);
    }

    // Missing (or, when null_is_absent, null) gives the fallback.
    template <typename T>
    Result<T> with_default(size_t index, T fallback, bool null_is_absent) const {
        const Json* v = field(index);
        // With null_is_absent false, a null value is not replaced by the fallback; it goes to the
        // decoder like any other value.
        if (v == nullptr || (null_is_absent && v->is_null())) return fallback;
        return Decoder<T>::decode(*v);
    }

private:
    std::string expected_length() const {
        std::string text = shape_.name;
        text += " with ";
        text += std::to_string(shape_.fields.size());
        text += " elements";
        return text;
    }

    const Json& value_;
    const RecordShape& shape_;
};

// Accepts "Epic" or {"Epic": null}. Both give index 2 in kRarityNames, which is cast to
// Rarity::Epic. Any other shape, such as {"Epic": 1} or a number, fails with invalid_type.
template <typename Enum, size_t N>
Result<Enum> decode_variant(const Json& value, const std::array<const char*, N>& names, const char* enum_name,
                            const char* expected_list) {
    std::string given;
    if (value.is_string()) {
        given = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        given = value.begin().key();
    } else {
        // The expected type reads "enum Rarity" or "enum SafePreference".
        return invalid_type(value, std::string("enum ") + enum_name);
    }
    // Exact, case-sensitive comparison, so "epic" falls through to unknown_variant.
    for (size_t i = 0; i < N; ++i)
        if (given == names[i]) return static_cast<Enum>(i);
    return unknown_variant(given, expected_list);
}

// Positions 0 to 3 must stay in step with enum Rarity, since both decoding and rarity_name index
// this table by the enum's value.
constexpr std::array<const char*, 4> kRarityNames = {"Common", "Rare", "Epic", "Legendary"};
constexpr std::array<const char*, 2> kPreferenceNames = {"PreferNormal", "PreferGolden"};

}  // namespace

// Uses the enum's underlying value as the index, e.g. Rarity::Legendary (3) gives "Legendary".
const char* rarity_name(Rarity rarity) { return kRarityNames[static_cast<size_t>(rarity)]; }

Result<Rarity> decode_arg(const Json& value, std::type_identity<Rarity>) {
    return decode_variant<Rarity>(value, kRarityNames, "Rarity", "one of `Common`, `Rare`, `Epic`, `Legendary`");
}

Result<SafePreference> decode_arg(const Json& value, std::type_identity<SafePreference>) {
    return decode_variant<SafePreference>(value, kPreferenceNames, "SafePreference",
                                          "`PreferNormal` or `PreferGolden`");
}

Result<SafeStrategyConfig> decode_arg(const Json& value, std::type_identity<SafeStrategyConfig>) {
    // least equals the field count, so the array form must carry both values.
    static const RecordShape shape{"struct SafeStrategyConfig", {"preference", "keep_wild_cards"}, 2};
    RecordReader reader(value, shape);
    TRY(reader.check());
    SafeStrategyConfig config;
    config.preference = TRY(reader.required<SafePreference>(0));
    config.keep_wild_cards = TRY(reader.required<bool>(1));
    return config;
}

Result<AggressiveStrategyConfig> decode_arg(const Json& value, std::type_identity<AggressiveStrategyConfig>) {
    // All three fields are required in either form.
    static const RecordShape shape{"struct AggressiveStrategyConfig", {"keep_deck_cards", "rarities", "wild_only"}, 3};
    RecordReader reader(value, shape);
    TRY(reader.check());
    AggressiveStrategyConfig config;
    config.keep_deck_cards = TRY(reader.required<bool>(0));
    config.rarities = TRY(reader.required<std::vector<Rarity>>(1));
    config.wild_only = TRY(reader.required<bool>(2));
    return config;
}

Result<DisenchantTarget> decode_arg(const Json& value, std::type_identity<DisenchantTarget>) {
    static const RecordShape shape{"struct DisenchantTarget",
                                   {"card_id", "card_name", "card_name_en", "rarity", "disenchant_normal",
                                    "disenchant_golden", "estimated_dust", "reason", "is_gift_card",
                                    "is_in_current_standard"},
                                   8};
    RecordReader reader(value, shape);
    TRY(reader.check());
    DisenchantTarget target;
    target.card_id = TRY(reader.required<std::string>(0));
    target.card_name = TRY(reader.required<std::string>(1));
    // Read by hand so that a missing key, a short array or a null all leave card_name_en empty. In
    // the array form, index 2 always exists because at least 8 elements are required, but it may
    // be null.
    const Json* name_en = reader.field(2);
    if (name_en != nullptr && !name_en->is_null()) target.card_name_en = TRY(Decoder<std::string>::decode(*name_en));
    target.rarity = TRY(reader.required<Rarity>(3));
    target.disenchant_normal = TRY(reader.required<uint32_t>(4));
    target.disenchant_golden = TRY(reader.required<uint32_t>(5));
    target.estimated_dust = TRY(reader.required<uint32_t>(6));
    target.reason = TRY(reader.required<std::string>(7));
    // Present flags must be booleans; null is refused.
    target.is_gift_card = TRY(reader.with_default<bool>(8, false, false));
    target.is_in_current_standard = TRY(reader.with_default<bool>(9, false, false));
    return target;
}

Result<DisenchantPlan> decode_arg(const Json& value, std::type_identity<DisenchantPlan>) {
    // Each target in the list is decoded through the DisenchantTarget rules above.
    static const RecordShape shape{"struct DisenchantPlan",
                                   {"targets", "total_normal_count", "total_golden_count", "total_dust"}, 4};
    RecordReader reader(value, shape);
    TRY(reader.check());
    DisenchantPlan plan;
    // The totals are taken as given; nothing here checks them against the targets.
    plan.targets = TRY(reader.required<std::vector<DisenchantTarget>>(0));
    plan.total_normal_count = TRY(reader.required<uint32_t>(1));
    plan.total_golden_count = TRY(reader.required<uint32_t>(2));
    plan.total_dust = TRY(reader.required<uint32_t>(3));
    return plan;
}

}  // namespace tarnwick::commands
