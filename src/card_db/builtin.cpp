#include "card_db/builtin.hpp"

#include <cstdio>
#include <cstdlib>

#include "card_db/json_read.hpp"
#include "lib/console.hpp"

namespace tarnwick::card_db {
namespace od = simdjson::ondemand;

namespace {

Result<CardMetaMap> parse_padded(simdjson::padded_string_view padded) {
    std::string_view json(padded.data(), padded.size());
    od::parser parser;
    od::document doc;
    if (auto ec = parser.iterate(padded).get(doc)) {
        return make_error(json_error_text(json_syntax_message(ec), json, json.data()));
    }
    od::json_type type;
    if (auto ec = doc.type().get(type)) return json_syntax_error(ec, doc, json);
    if (type != od::json_type::object) return json_invalid_type(doc, "a map", json);
    od::value root;
    if (auto ec = doc.get_value().get(root)) return json_syntax_error(ec, doc, json);
    auto map = read_card_meta_map(root, json);
    if (!map.ok()) return map;
    auto end = expect_json_end(doc, json);
    if (!end.ok()) return std::move(end).take_error();
    return map;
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
    auto map = parse_padded(simdjson::padded_string_view(text.data(), text.size(),
                                                         text.size() + simdjson::SIMDJSON_PADDING));
    if (map.ok()) return std::move(map).value();
    return parse_bundled_metadata_or_exit(text);
}

}  // namespace tarnwick::card_db
