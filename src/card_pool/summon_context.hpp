// Reading the context the front end hands back with get_card_pool
// (card_pool/context.hpp holds the record). The reader is lenient about anything missing: an absent list (the
// tracker could not fill it) stays absent, which differs from an empty list.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "card_pool/context.hpp"
#include "json/reader.hpp"

namespace tarnwick::card_pool {

inline constexpr size_t kSummonPoolContextFields = 25;

// An object read by key (unknown keys skipped) or an array of the values in
// field order; missing keys take their defaults. Errors are the JSON reader's
// texts, naming "struct SummonPoolContext", "a map" or "fewer elements in
// array" where those are what was expected.
Result<SummonPoolContext> read_summon_pool_context(const nlohmann::ordered_json& value);
Result<CostMap> read_cost_map(const nlohmann::ordered_json& value);

// The command table's reader for the `context` argument.
inline Result<SummonPoolContext> decode_arg(const nlohmann::ordered_json& value,
                                            std::type_identity<SummonPoolContext>) {
    return read_summon_pool_context(value);
}
// The same from the text the page wrote.
Result<SummonPoolContext> decode_arg(json::ArgumentText text, std::type_identity<SummonPoolContext>);

}  // namespace tarnwick::card_pool
