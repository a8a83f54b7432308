// Reporting finished matches to the maker's API server: once per deck and
// client id the deck (POST /api/v1/deck/report), then the match
// (POST /api/v1/match/report). A report counts only when the server
// acknowledges it; the stored record is then marked synced. One thread per
// finished match, and a backfill at start-up for every record not yet synced.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"
#include "tracker/matches/match_record.hpp"

namespace tarnwick::reports {

inline constexpr const char* kDeckReportPath = "/api/v1/deck/report";
inline constexpr const char* kMatchReportPath = "/api/v1/match/report";
inline constexpr const char* kReportUserAgent = "Tarnwick-Client/0.2.72";
inline constexpr std::chrono::milliseconds kReportTimeout{10'000};
inline constexpr size_t kLargestReplyBytes = 1'048'576;
inline constexpr std::chrono::milliseconds kBackfillDelay{3'000};
inline constexpr std::chrono::milliseconds kBackfillPacing{200};

struct ReportSettings {
    std::string api_base;  // the maker's API server, without a trailing "/"
    std::chrono::milliseconds backfill_delay = kBackfillDelay;
    std::chrono::milliseconds backfill_pacing = kBackfillPacing;
};

// POSTs the body (compact JSON) and answers the reply's JSON value. Errors:
// "HTTP request failed: {}", "Server returned status {}" (code and reason
// phrase) for anything outside 2xx, "Invalid report acknowledgment: {}".
Result<nlohmann::json> post_report_json(const std::string& api_base, const std::string& path,
                                        const nlohmann::json& body);

enum class ReportOutcome { Reported, NotReportable };

// The deck step (when the deck is complete and not yet acknowledged for this
// client id) and the match step. Takes the telemetry client id and the
// reported-deck list from the data directory.
Result<ReportOutcome> report_match(const tracker::MatchRecord& record, const std::string& api_base);

// The body of the per-match thread: reports, prints the outcome and marks
// the stored record synced when the server took it.
void report_match_thread(const tracker::MatchRecord& record, const std::string& record_id,
                         const std::string& api_base);

// Starts report_match_thread on a detached thread of its own.
void start_match_report(const tracker::MatchRecord& record, const std::string& api_base);

// The start-up backfill: after its delay, reports every stored record not
// yet synced at version 4, in file order, and stops at the first error.
void backfill_match_reports(const ReportSettings& settings);

}  // namespace tarnwick::reports
