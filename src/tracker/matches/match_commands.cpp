#include "tracker/matches/match_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/messages.hpp"
#include "json/writer.hpp"
#include "tracker/matches/match_store.hpp"

namespace tarnwick::tracker {
namespace {

using Json = nlohmann::ordered_json;

// Compares with a lower-case word, folding only the letters A to Z.
bool equals_ascii_lower(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != lower_word[i]) return false;
    }
    return true;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

// When a record was made, for the order of the recent list. A record without
// a time reads as "just now" on the dashboard, so it counts as the newest.
uint64_t played_at(const MatchRecord& record) {
    return record.created_at != 0 ? record.created_at : std::numeric_limits<uint64_t>::max();
}

}  // namespace

Json match_record_value(const MatchRecord& record) {
    // The record's one writer makes the text; records hold well-formed UTF-8
    // (their reader and the log reader check it), so the text always parses.
    return Json::parse(serialize_match_record(record), nullptr, false);
}

shell::JsonText match_record_text(const MatchRecord& record) {
    std::string text = serialize_match_record(record);
    if (json::is_well_formed_utf8(text)) return shell::JsonText{std::move(text)};
    return shell::JsonText{match_record_value(record).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Json to_json(const MatchStats& stats) {
    return Json{{"total_games", stats.total_games},
                {"won_count", stats.won_count},
                {"lost_count", stats.lost_count},
                {"win_rate", stats.win_rate}};
}

MatchStats compute_match_stats(const std::vector<MatchRecord>& records) {
    MatchStats stats;
    for (const MatchRecord& record : records) {
        if (equals_ascii_lower(record.result, "won"))
            ++stats.won_count;
        else if (equals_ascii_lower(record.result, "lost") || equals_ascii_lower(record.result, "conceded"))
            ++stats.lost_count;
    }
    stats.total_games = stats.won_count + stats.lost_count;
    if (stats.total_games > 0) {
        double per_mille =
            static_cast<double>(stats.won_count) / static_cast<double>(stats.total_games) * 1000.0;
        stats.win_rate = std::round(per_mille) / 10.0;  // std::round takes halves away from zero
    }
    return stats;
}

Result<std::optional<uint64_t>> decode_limit_arg(const Json& args) {
    if (!args.is_object()) return std::optional<uint64_t>();
    auto found = args.find("limit");
    if (found == args.end() || found->is_null()) return std::optional<uint64_t>();
    const Json& value = *found;
    if (value.is_number_unsigned()) return std::optional<uint64_t>(value.get<uint64_t>());
    if (value.is_number_integer()) {
        int64_t number = value.get<int64_t>();
        if (number >= 0) return std::optional<uint64_t>(static_cast<uint64_t>(number));
        return invalid_value(value, "usize");
    }
    return invalid_type(value, "usize");
}

Result<RecentMatchLimit> decode_arg(const Json& value, std::type_identity<RecentMatchLimit>) {
    // Null is "no limit" and never reaches here; the object wrapper lets the
    // one reader of `limit` serve both paths.
    auto limit = TRY(decode_limit_arg(Json{{"limit", value}}));
    if (!limit) return invalid_type(nullptr, "usize");
    return RecentMatchLimit{*limit};
}

Result<MatchRecord> decode_arg(const Json& value, std::type_identity<MatchRecord>) {
    return decode_record_arg(value);
}

Result<MatchRecord> decode_arg(json::ArgumentText text, std::type_identity<MatchRecord>) {
    return read_match_record(text.text);
}

Result<MatchRecord> decode_record_arg(const Json& value) {
    // The value goes back to text and through the same strict reader as the
    // file, so a record sent by the front end meets exactly the file's rules.
    return read_match_record(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(message);
}

Json get_recent_matches(std::optional<uint64_t> limit) {
    // The store keeps records in the order they arrived, and imported games
    // arrive out of order: the newest by time are picked from the whole
    // history, records of the same time keep their stored order, and the file
    // itself is left as it is.
    std::vector<MatchRecord> records = list_matches(std::numeric_limits<uint64_t>::max());
    std::stable_sort(records.begin(), records.end(),
                     [](const MatchRecord& a, const MatchRecord& b) { return played_at(a) > played_at(b); });
    const uint64_t keep = limit.value_or(kDefaultMatchListLimit);
    if (records.size() > keep) records.resize(static_cast<size_t>(keep));
    Json answer = Json::array();
    for (const MatchRecord& record : records) answer.push_back(match_record_value(record));
    return answer;
}

Json get_match_stats() { return to_json(compute_match_stats(list_matches(kMaxStoredMatches))); }

Result<Json> save_match_record(const MatchRecord& record) {
    TRY(save_match(record));
    return Json(nullptr);
}

Result<Json> clear_match_history() {
    clear_matches();
    return Json(nullptr);
}

Result<Json> run_get_recent_matches(const Json& args, bool bytes_payload) {
    constexpr std::string_view kCommand = "get_recent_matches";
    if (bytes_payload)
        return make_error(invalid_args_text("limit", kCommand, bytes_payload_text(kCommand, "limit")));
    auto limit = decode_limit_arg(args);
    if (!limit.ok()) return make_error(invalid_args_text("limit", kCommand, limit.error()));
    return get_recent_matches(*limit);
}

Result<Json> run_save_match_record(const Json& args, bool bytes_payload) {
    constexpr std::string_view kCommand = "save_match_record";
    if (bytes_payload)
        return make_error(invalid_args_text("record", kCommand, bytes_payload_text(kCommand, "record")));
    auto found = args.is_object() ? args.find("record") : args.end();
    if (!args.is_object() || found == args.end())
        return make_error(
            invalid_args_text("record", kCommand, "command save_match_record missing required key record"));
    auto record = decode_record_arg(*found);
    if (!record.ok()) return make_error(invalid_args_text("record", kCommand, record.error()));
    return save_match_record(*record);
}

Result<nlohmann::ordered_json> get_recent_matches_command(const shell::CommandRequest&,
                                                          std::optional<RecentMatchLimit> limit) {
    return get_recent_matches(limit ? std::optional(limit->value) : std::nullopt);
}

Result<nlohmann::ordered_json> get_match_stats_command(const shell::CommandRequest&) {
    return get_match_stats();
}

Result<nlohmann::ordered_json> save_match_record_command(const shell::CommandRequest&, MatchRecord record) {
    return save_match_record(record);
}

Result<nlohmann::ordered_json> clear_match_history_command(const shell::CommandRequest&) {
    return clear_match_history();
}

}  // namespace tarnwick::tracker
