/*
 * Keeps the set of already reported deck keys as a JSON array file in a data folder.
 * mark_deck_reported_in does a read-modify-write under data_file_lock(): it loads the whole set
 * through load_reported_decks_in, inserts one key built by deck_key and rewrites the whole file
 * atomically. The load forms take no lock themselves.
 */
#include "telemetry/reported_decks.hpp"

#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/atomic_write.hpp"
#include "base/data_dir.hpp"
#include "base/file_read.hpp"
#include "json/parse.hpp"

namespace tarnwick::telemetry {
namespace {

using Json = nlohmann::ordered_json;

// Names a value's type as the error text words it ("sequence", "map"); both integer kinds, and any
// other type, fall to "integer".
const char* json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::number_float:
            return "floating point";
        default:
            return "integer";
    }
}

}  // namespace

// Joins the two parts with one '|' and escapes neither: client "ab" and deck "d1" give "ab|d1".
std::string deck_key(std::string_view client_id, std::string_view deck_id) {
    std::string key;
    key.reserve(client_id.size() + 1 + deck_id.size());
    key.append(client_id);
    key.push_back('|');
    key.append(deck_id);
    return key;
}

Result<ReportedDecks> load_reported_decks_in(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kReportedDecksFileName;
    struct stat info;
    // Any stat failure, not only a missing file, yields the empty set.
    if (::stat(path.c_str(), &info) != 0) return ReportedDecks{};
    std::string text = TRY(read_file(path, kMaxReportedDecksBytes));
    Json parsed = TRY(parse_json_text(text));
    if (!parsed.is_array())
        return make_error(std::string("invalid type: ") + json_kind(parsed) +
                          ", expected a sequence of strings");
    ReportedDecks keys;
    // The first non-string element fails the whole load; repeated keys collapse into one set
    // entry.
    for (const Json& element : parsed) {
        if (!element.is_string())
            return make_error(std::string("invalid type: ") + json_kind(element) + ", expected a string");
        keys.insert(element.get<std::string>());
    }
    return keys;
}

Result<ReportedDecks> load_reported_decks() { return load_reported_decks_in(data_dir()); }

Result<void> mark_deck_reported_in(const std::filesystem::path& folder, std::string_view client_id,
                                   std::string_view deck_id) {
    std::lock_guard lock(data_file_lock());
    ReportedDecks keys = TRY(load_reported_decks_in(folder));
    keys.insert(deck_key(client_id, deck_id));
    Json list = Json::array();
    for (const std::string& key : keys) list.push_back(key);
    // Compact output with no spaces; the set's iteration keeps the list in byte order, and invalid
    // UTF-8 in a key is replaced rather than thrown on.
    std::string bytes = list.dump(-1, ' ', false, Json::error_handler_t::replace);
    return write_file_atomically(folder / kReportedDecksFileName, bytes);
}

Result<void> mark_deck_reported(std::string_view client_id, std::string_view deck_id) {
    return mark_deck_reported_in(data_dir(), client_id, deck_id);
}

}  // namespace tarnwick::telemetry
