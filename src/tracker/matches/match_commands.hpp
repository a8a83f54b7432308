// The four match-history commands of the front end. Each takes its decoded
// arguments and answers a JSON value or an error text that the front end
// receives unchanged. The decoders give the reader's message for a bad
// argument; the command table wraps it in the shell's argument-error text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "shell/shell.hpp"
#include "tracker/matches/match_record.hpp"

namespace tarnwick::tracker {

struct MatchStats {
    uint64_t total_games = 0;
    uint64_t won_count = 0;
    uint64_t lost_count = 0;
    double win_rate = 0.0;  // percent with one decimal

    bool operator==(const MatchStats&) const = default;
};

nlohmann::ordered_json to_json(const MatchStats& stats);

// The record as a JSON value with the keys and values of its compact form
// (the "hs-match-completed" payload and each record get_recent_matches answers).
nlohmann::ordered_json match_record_value(const MatchRecord& record);
// The same record as the JSON text the shell sends ("hs-match-completed").
shell::JsonText match_record_text(const MatchRecord& record);

// "won" counts as a win, "lost" and "conceded" as losses (letters compared
// without case); anything else, a tie included, is not counted.
MatchStats compute_match_stats(const std::vector<MatchRecord>& records);

// `limit` of get_recent_matches: absent, null, or arguments that are not an
// object mean no limit; else a JSON integer from 0 to 2^64-1. The error is the
// reader's message ("invalid value: integer `-1`, expected usize").
Result<std::optional<uint64_t>> decode_limit_arg(const nlohmann::ordered_json& value);

// A `record` value by the reading rules of matches.json, with their messages.
Result<MatchRecord> decode_record_arg(const nlohmann::ordered_json& value);

// The command table's argument readers (found by argument-dependent look-up):
// `limit` of get_recent_matches, whose expectation word is "usize", and the
// `record` of save_match_record.
struct RecentMatchLimit {
    uint64_t value = 0;
};
Result<RecentMatchLimit> decode_arg(const nlohmann::ordered_json& value,
                                    std::type_identity<RecentMatchLimit>);
Result<MatchRecord> decode_arg(const nlohmann::ordered_json& value, std::type_identity<MatchRecord>);
// The same from the text the page wrote.
Result<MatchRecord> decode_arg(json::ArgumentText text, std::type_identity<MatchRecord>);

// "invalid args `{key}` for command `{command}`: {message}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);

// The command bodies, with arguments already decoded. The recent matches are
// the newest `limit` (20 when absent) by `created_at`, a record without a time
// first and ties in stored order; the history file keeps its own order.
nlohmann::ordered_json get_recent_matches(std::optional<uint64_t> limit);
nlohmann::ordered_json get_match_stats();
Result<nlohmann::ordered_json> save_match_record(const MatchRecord& record);
Result<nlohmann::ordered_json> clear_match_history();

// The rows of the command table: the bodies above with the request first.
Result<nlohmann::ordered_json> get_recent_matches_command(const shell::CommandRequest& request,
                                                          std::optional<RecentMatchLimit> limit);
Result<nlohmann::ordered_json> get_match_stats_command(const shell::CommandRequest& request);
Result<nlohmann::ordered_json> save_match_record_command(const shell::CommandRequest& request,
                                                         MatchRecord record);
Result<nlohmann::ordered_json> clear_match_history_command(const shell::CommandRequest& request);

// Whole commands from the request's arguments, argument errors included.
Result<nlohmann::ordered_json> run_get_recent_matches(const nlohmann::ordered_json& args, bool bytes_payload);
Result<nlohmann::ordered_json> run_save_match_record(const nlohmann::ordered_json& args, bool bytes_payload);

}  // namespace tarnwick::tracker
