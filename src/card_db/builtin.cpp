#include "card_db/builtin.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/console.hpp"
#include "json/reader.hpp"

namespace tarnwick::card_db {

namespace {

// The built-in file is a map of records; unlike a map read from any other
// text, an array at its root is refused before reading.
Result<CardMetaMap> parse_padded(simdjson::padded_string_view padded) {
    return json::read_padded_json_document<CardMetaMap>(padded, "a map", read_card_meta_map,
                                                        json::JsonRoots::Objects);
}

}  // namespace

Result<CardMetaMap> parse_metadata_text(std::string_view text) {
    simdjson::padded_string padded(text);
    return parse_padded(simdjson::padded_string_view(padded.data(), padded.size(),
                                                     padded.size() + simdjson::SIMDJSON_PADDING));
}

CardMetaMap parse_bundled_metadata_or_exit(std::string_view text) {
    auto map = parse_metadata_text(text);
    if (map.ok()) return std::move(map).value();
    // A build whose own card database is broken must not run on with an
    // empty catalogue: say why and stop, as a failed start-up does.
    console_err("valid bundled card metadata: " + map.error());
    std::fflush(nullptr);
    std::_Exit(101);
}

CardMetaMap parse_builtin_metadata() {
    std::string_view text = builtin_metadata_text();
    auto map = parse_padded(
        simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING));
    if (map.ok()) return std::move(map).value();
    return parse_bundled_metadata_or_exit(text);
}

}  // namespace tarnwick::card_db
