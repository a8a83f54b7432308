// One finished match of the local player, the unit of the match history.
// The game state carries the record of a game that has just ended until its
// reader takes it, so the plain record sits here with the state; its JSON
// forms live with the match history (matches/match_record.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tarnwick::tracker
