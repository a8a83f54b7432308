// Reading records from already parsed JSON (command arguments and the files
// of this module): an object with its keys in any order (unknown keys
// skipped), or an array of its field values in declaration order. The
// readers of the collection, the disenchant plans and the advisors share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/messages.hpp"

namespace tarnwick::collection {

using Json = nlohmann::ordered_json;

struct RecordShape {
    std::string_view name;  // "struct Card"
    std::vector<std::string_view> fields;
    size_t least;  // array elements that must be present
};

class RecordReader {
public:
    RecordReader(const Json& value, const RecordShape& shape) : value_(value), shape_(shape) {}

    // The value must be an object, or an array of at least `least` and at
    // most all fields.
    Result<void> check() const;
    // The value of field `index`, or nothing when it is absent.
    const Json* field(size_t index) const;
    Result<const Json*> required(size_t index) const;

private:
    const Json& value_;
    const RecordShape& shape_;
};

Result<bool> read_bool(const Json& value);
Result<std::string> read_string(const Json& value);
Result<uint32_t> read_u32(const Json& value);
Result<uint64_t> read_u64(const Json& value);
Result<double> read_number(const Json& value);
Result<std::vector<std::string>> read_string_list(const Json& value);
// Missing or null gives none.
Result<std::optional<std::string>> read_optional_string(const Json* value);

template <typename T, typename ReadOne>
Result<std::vector<T>> read_list(const Json& value, ReadOne read_one) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& element : value) out.push_back(TRY(read_one(element)));
    return out;
}

// An enumeration's name as a string, or an object with exactly that one key
// whose value is null.
Result<size_t> read_variant(const Json& value, const std::vector<std::string_view>& names,
                            std::string_view enum_name, std::string_view expected_list);

// A 32-bit float as the JSON number that reads back as the same float
// (1.0 as 1.0, 0.1f as 0.1); null when it is not finite.
Json float_json(float value);

}  // namespace tarnwick::collection
