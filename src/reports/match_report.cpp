/*
 * Turns a stored match record into the JSON bodies of the deck and match reports, and derives the
 * deck id. The format and game type helpers normalize the record's strings so that deck_id and
 * both reports agree. deck_card_list feeds both the deck report and the hash.
 */
#include "reports/match_report.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "base/digest.hpp"
#include "base/text.hpp"
#include "tracker/log_watcher/watcher.hpp"

namespace tarnwick::reports {
namespace {

using tracker::MatchRecord;

constexpr std::string_view kCorePrefix = "CORE_";
constexpr std::string_view kGameTypePrefix = "GT_";
constexpr const char* kUnknownType = "UNKNOWN";

// Output is compact, and invalid UTF-8 is replaced instead of throwing. deck_id hashes these exact
// bytes, so changing this formatting changes every deck id.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string normalize_report_format(std::string_view format) {
    std::string upper = ascii_upper(format);
    // The tests run on the upper-cased text. So "wild" becomes "FT_WILD", and "gt_ranked" becomes
    // "FT_UNKNOWN" through the prefix test.
    if (upper == "WILD" || upper == "TWIST" || upper == "CLASSIC" || upper == "STANDARD")
        return "FT_" + upper;
    if (upper.empty() || upper.starts_with(kGameTypePrefix)) return "FT_UNKNOWN";
    return upper;
}

std::optional<std::string> type_source(const MatchRecord& record) {
    // An empty match_type counts as unset, so the format is tried next.
    if (!record.match_type.empty()) return record.match_type;
    if (record.format.starts_with(kGameTypePrefix)) return record.format;
    return std::nullopt;
}

std::string mapped_game_type(const std::optional<std::string>& source) {
    static const std::map<std::string, std::string, std::less<>> kMapped = {
        {"GT_ARENA", "ARENA"},
        {"GT_UNDERGROUND_ARENA", "ARENA"},
        {"GT_ARENA_PLAYER_VS_AI", "ARENA"},
        {"GT_UNDERGROUND_ARENA_PLAYER_VS_AI", "ARENA"},
        {"GT_RANKED", "RANKED"},
        {"GT_CASUAL", "CASUAL"},
        {"GT_VS_FRIEND", "FRIENDLY"},
        {"GT_TAVERNBRAWL", "BRAWL"},
        {"GT_TB_1P_VS_AI", "BRAWL"},
        {"GT_TB_2P_COOP", "BRAWL"},
        {"GT_FSG_BRAWL", "BRAWL"},
        {"GT_FSG_BRAWL_VS_FRIEND", "BRAWL"},
        {"GT_FSG_BRAWL_1P_VS_AI", "BRAWL"},
        {"GT_FSG_BRAWL_2P_COOP", "BRAWL"},
        {"GT_UNKNOWN", kUnknownType},
        {"UNKNOWN", kUnknownType},
    };
    if (!source) return kUnknownType;
    auto found = kMapped.find(*source);
    // Strings missing from the table pass through unchanged, so an input such as "GT_OTHER" is
    // returned as is.
    return found == kMapped.end() ? *source : found->second;
}

nlohmann::json deck_card_list(const MatchRecord& record) {
    // std::map orders std::string keys byte by byte, as unsigned bytes.
    std::map<std::string, int64_t> counts;
    for (const auto& card : record.deck_cards) {
        std::string_view id = card.card_id;
        // Only one leading "CORE_" is removed, so the core and plain copies of a card merge.
        // "CORE_X"×1 plus "X"×2 give one entry X with count 3.
        if (id.starts_with(kCorePrefix)) id.remove_prefix(kCorePrefix.size());
        counts[std::string(id)] += card.count;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, count] : counts) list.push_back({{"card_id", id}, {"count", count}});
    return list;
}

std::string deck_id(const MatchRecord& record) {
    nlohmann::json key = nlohmann::json::array(
        {normalize_report_format(record.format), ascii_upper(record.player_class), deck_card_list(record)});
    std::string type = mapped_game_type(type_source(record));
    // Two records with the same format, class and cards but no known type therefore share one deck
    // id.
    if (type != kUnknownType) key.push_back(type);
    return sha256_hex(dump(key));
}

std::optional<nlohmann::json> build_match_report(const MatchRecord& record, const std::string& client_id,
                                                 const std::optional<std::string>& deck_id) {
    // Reportability depends only on the record, not on client_id or deck_id; report_match relies
    // on this when it probes with empty arguments.
    if (!tracker::is_reportable_match(record)) return std::nullopt;
    nlohmann::json mulligan = nlohmann::json::array();
    for (const auto& item : record.mulligan_cards)
        mulligan.push_back({{"card_id", item.card_id}, {"is_kept", item.is_kept}});
    nlohmann::json report = {
        {"client_id", client_id},
        {"created_at", record.created_at},
        {"format", normalize_report_format(record.format)},
        {"id", record.telemetry_id ? *record.telemetry_id : record.id},
        {"match_type", type_source(record).value_or("")},
        {"mulligan_cards", std::move(mulligan)},
        {"opponent_class", record.opponent_class},
        {"player_class", record.player_class},
        {"result", record.result},
        {"turns", record.turns},
    };
    if (deck_id) report["deck_id"] = *deck_id;
    return report;
}

nlohmann::json build_deck_report(const MatchRecord& record, const std::string& client_id) {
    return {
        {"cards", deck_card_list(record)},
        {"client_id", client_id},
        {"format", normalize_report_format(record.format)},
        {"match_type", type_source(record).value_or("")},
        {"name", record.deck_name.value_or("")},
        {"player_class", ascii_upper(record.player_class)},
    };
}

}  // namespace tarnwick::reports
