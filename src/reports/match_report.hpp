// The bodies of the deck and match reports built from a stored match record,
// and the deck id that names a deck towards the maker's API server. Pure
// functions: no files, no network.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tracker/matches/match_record.hpp"

namespace tarnwick::reports {

// "standard" -> "FT_STANDARD", "" or "GT_..." -> "FT_UNKNOWN", anything else
// upper-cased as it is.
std::string normalize_report_format(std::string_view format);

// The record's match_type when set, else its format when that names a game
// type ("GT_..."), else none.
std::optional<std::string> type_source(const tracker::MatchRecord& record);

// GT_RANKED -> RANKED and the other families; GT_UNKNOWN, UNKNOWN and no type
// -> UNKNOWN; anything else unchanged.
std::string mapped_game_type(const std::optional<std::string>& source);

// The deck's cards: "CORE_" prefixes stripped, equal ids added up, one
// {card_id, count} per id in ascending byte order.
nlohmann::json deck_card_list(const tracker::MatchRecord& record);

// SHA-256 (64 lower-case hex digits) of the compact JSON list [format, class,
// cards, mapped type], the type left out when it is UNKNOWN.
std::string deck_id(const tracker::MatchRecord& record);

// The match report (keys sorted), or none when the record is not reportable
// (no known class of the local player, or no decisive result).
std::optional<nlohmann::json> build_match_report(const tracker::MatchRecord& record,
                                                 const std::string& client_id,
                                                 const std::optional<std::string>& deck_id);

nlohmann::json build_deck_report(const tracker::MatchRecord& record, const std::string& client_id);

}  // namespace tarnwick::reports
