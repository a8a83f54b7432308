// Reading card records from JSON by one strict rule set, the same for the
// built-in database and for downloaded card data:
// - the value must be an object; keys match exactly, with no aliases;
// - a key that is no field is skipped with its value (which must still be
//   well-formed JSON), however often it occurs;
// - a field given twice fails with "duplicate field `{key}`";
// - a missing required field (`n`, `e`, `c`, `r`, `k`, `s`, `set`, tested in
//   that order) fails with "missing field `{key}`";
// - null reads as absent only for the optional fields, otherwise it fails;
// - integers are unsigned 32-bit: a negative or too large one fails as an
//   invalid value, a fraction or exponent as a number of the wrong type;
// - the whole document may nest at most 128 levels deep.
// Errors carry the position where reading stopped (see json/reader.hpp) and
// name the record types "struct RawCardMeta" and "struct SummonPoolFilter".
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "card_db/card_meta.hpp"

namespace tarnwick::card_db {

// Card id -> record. Ids are case-sensitive.
using CardMetaMap = std::unordered_map<std::string, RawCardMeta>;

// One record from a value of a document being read; `json` is the buffer the
// parser was given.
Result<RawCardMeta> read_card_meta(simdjson::ondemand::value value, std::string_view json);
Result<SummonPoolFilter> read_summon_pool_filter(simdjson::ondemand::value value, std::string_view json);

// An object mapping card id to record (the built-in database, the `metadata`
// member of downloaded card data). When an id occurs twice the later record
// replaces the earlier one.
Result<CardMetaMap> read_card_meta_map(simdjson::ondemand::value value, std::string_view json);

// The same readers for a whole JSON text; only whitespace may follow the value.
Result<RawCardMeta> card_meta_from_json(std::string_view text);
Result<SummonPoolFilter> summon_pool_filter_from_json(std::string_view text);
Result<CardMetaMap> card_meta_map_from_json(std::string_view text);

}  // namespace tarnwick::card_db
