// The built-in card database: a JSON object of card id -> record, converted
// from real card-data dumps by tools/cards and compiled into the program.
#pragma once

#include <string_view>

#include "card_db/card_meta_json.hpp"

namespace tarnwick::card_db {

// The embedded text, exactly as committed under data/. At least 64 zero
// bytes follow it in memory, so it can be parsed in place.
std::string_view builtin_metadata_text();

// Reads the embedded text in one streaming pass into a fresh map. The text is
// part of the program and was checked when it was built; should it still not
// parse, the process ends (status 101) after logging a line that begins
// "valid bundled card metadata".
CardMetaMap parse_builtin_metadata();

// The same for any text; exposed so that the fatal path can be exercised.
CardMetaMap parse_bundled_metadata_or_exit(std::string_view text);

// The reading step itself, as a result. `text` needs no padding.
Result<CardMetaMap> parse_metadata_text(std::string_view text);

}  // namespace tarnwick::card_db
