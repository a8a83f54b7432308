// Card-data documents for the tests: data files with a chosen number of
// records, their index and cache, built as the object storage would hold them.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/digest.hpp"
#include "card_data/documents.hpp"
#include "card_data/store.hpp"

namespace tarnwick::testing {

inline nlohmann::ordered_json card_record(const std::string& name) {
    return {{"n", name + "（中）"}, {"e", name}, {"c", 3},       {"r", "Rare"},
            {"k", "Mage"},          {"s", true}, {"set", "CORE"}};
}

// A data file whose records are CARD_0 .. CARD_{count-1}.
inline std::string card_data_body(size_t count, const std::string& build = "build-1",
                                  nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json doc{{"schema_version", 1}, {"build", build}};
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    for (size_t i = 0; i < count; ++i)
        metadata["CARD_" + std::to_string(i)] = card_record("Card " + std::to_string(i));
    doc["metadata"] = metadata;
    for (auto& [key, value] : extra.items()) doc[key] = value;
    return doc.dump();
}

inline std::string index_body(const std::string& body, const std::string& path) {
    return nlohmann::ordered_json{{"schema_version", 1}, {"sha256", sha256_hex(body)}, {"path", path}}.dump();
}

// A state in force with `count` records, as if a sync had brought it.
inline std::shared_ptr<const card_data::CardDataState> state_with_records(size_t count) {
    std::string body = card_data_body(count, "installed");
    auto data = card_data::parse_card_data(body, sha256_hex(body));
    return std::make_shared<const card_data::CardDataState>(card_data::state_from_card_data(
        std::move(data).value(), sha256_hex(body), "http://127.0.0.1/installed/"));
}

}  // namespace tarnwick::testing
