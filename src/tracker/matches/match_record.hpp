// One finished match of the local player, the unit of the match history
// (matches.json). The JSON writers and the strict reader live beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::tracker {

struct MulliganRecordItem {
    std::string card_id;
    bool is_kept = false;

    bool operator==(const MulliganRecordItem&) const = default;
};

struct MatchDeckCard {
    std::string card_id;
    std::string name;
    std::optional<std::string> name_en;
    int32_t cost = 0;
    std::string rarity;
    int32_t count = 1;

    bool operator==(const MatchDeckCard&) const = default;
};

struct MatchRecord {
    std::string id;
    std::optional<std::string> legacy_id;
    std::string format;
    std::string match_type;
    std::string player_class;
    std::string opponent_class;
    std::string result;
    uint32_t turns = 0;
    uint64_t created_at = 0;
    std::vector<MulliganRecordItem> mulligan_cards;
    std::optional<std::string> player_rank;
    std::optional<std::string> opponent_rank;
    std::optional<std::string> deck_name;
    std::vector<MatchDeckCard> deck_cards;
    bool deck_complete = false;
    bool synced = false;
    uint32_t telemetry_version = 0;
    std::optional<std::string> telemetry_id;

    bool operator==(const MatchRecord&) const = default;
};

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
