// The JSON forms of a finished match (state/match_record.hpp), the unit of
// the match history (matches.json): the writers and the strict reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "tracker/state/match_record.hpp"

namespace tarnwick::tracker {

// The compact form: no whitespace between tokens. This is the form of the
// "hs-match-completed" payload and of each record a command answers.
std::string serialize_match_record(const MatchRecord& record);

// The pretty form of matches.json: two-space indent, "[]" for an empty list,
// no final newline.
std::string write_match_records(const std::vector<MatchRecord>& records);

// The strict reader of matches.json: one JSON array of records, each an object
// (unknown keys skipped, a repeated key refused) or an array of its values in
// field order. One bad record fails the whole read; nothing partial comes back.
Result<std::vector<MatchRecord>> read_match_records(std::string_view text);

// One record by the same rules (the `record` argument of save_match_record).
Result<MatchRecord> read_match_record(std::string_view text);

}  // namespace tarnwick::tracker
