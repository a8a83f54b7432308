/*
 * Posts match reports to the report API, preceded by a one-time deck report when the deck is
 * complete. report_match runs the deck step and then the match post, and acknowledged checks each
 * reply. start_match_report runs it on a detached thread for a new match. backfill_match_reports
 * resends stored records not yet synced at the current telemetry version.
 */
#include "reports/report_match.hpp"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "base/atomic_write.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/file_read.hpp"
#include "base/threads.hpp"
#include "http/http_client.hpp"
#include "reports/match_report.hpp"
#include "telemetry/client_id.hpp"
#include "telemetry/reported_decks.hpp"
#include "tracker/matches/match_store.hpp"

namespace tarnwick::reports {
namespace {

using tracker::MatchRecord;

// Held for the whole deck step, its request included, so two report threads
// never send the same deck for the same client id. Taken before the data-file
// lock, which is never held across a request.
std::mutex& deck_report_lock() {
    static std::mutex lock;
    return lock;
}

bool acknowledged(const nlohmann::json& reply, const char* id_key, const nlohmann::json& expected_id) {
    if (!reply.is_object()) return false;
    auto success = reply.find("success");
    if (success == reply.end() || !success->is_boolean() || !success->get<bool>()) return false;
    auto id = reply.find(id_key);
    // success must be the boolean true, and the echoed id must equal the expected JSON value
    // exactly, so a string id does not match a numeric one.
    return id != reply.end() && *id == expected_id;
}

// The deck step; answers the deck id to name in the match report.
Result<std::string> report_deck(const MatchRecord& record, const std::string& client_id,
                                const std::string& api_base) {
    const std::string id = deck_id(record);
    std::lock_guard deck_lock(deck_report_lock());
    telemetry::ReportedDecks reported;
    {
        std::lock_guard file_lock(data_file_lock());
        reported = TRY(telemetry::load_reported_decks());
    }
    // Decks are tracked per client id and deck id. A deck already acknowledged for this client
    // skips the request but still returns its id for the match report.
    if (reported.count(telemetry::deck_key(client_id, id)) != 0) return id;
    nlohmann::json reply =
        TRY(post_report_json(api_base, kDeckReportPath, build_deck_report(record, client_id)));
    if (!acknowledged(reply, "deck_id", id)) return make_error("Server did not acknowledge this deck");
    // A deck is marked only after acknowledgment, so any failure leaves it to be sent again with a
    // later report.
    TRY(telemetry::mark_deck_reported(client_id, id));
    return id;
}

}  // namespace

Result<nlohmann::json> post_report_json(const std::string& api_base, const std::string& path,
                                        const nlohmann::json& body) {
    http::PostRequest request;
    request.url = api_base + path;
    request.user_agent = kReportUserAgent;
    request.headers = {"Content-Type: application/json"};
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeout = kReportTimeout;
    request.max_body_bytes = kLargestReplyBytes;
    auto reply = http::http_post(request);
    if (!reply.ok()) return make_error("HTTP request failed: " + reply.error());
    // Any status outside 200–299 is an error, even when a body came back.
    if (reply->status < 200 || reply->status > 299)
        return make_error("Server returned status " + http::status_with_reason(reply->status));
    if (reply->body_error) return make_error("Invalid report acknowledgment: " + *reply->body_error);
    try {
        return nlohmann::json::parse(reply->body);
    } catch (const nlohmann::json::exception& e) {
        return make_error(std::string("Invalid report acknowledgment: ") + e.what());
    }
}

Result<ReportOutcome> report_match(const MatchRecord& record, const std::string& api_base) {
    // Probing with an empty client id settles reportability before the client id is fetched, so
    // unreportable records cost no lookup or request.
    if (!build_match_report(record, "", std::nullopt)) return ReportOutcome::NotReportable;
    const std::string client_id = TRY(telemetry::get_telemetry_client_id());
    std::optional<std::string> deck;
    if (record.deck_complete && !record.deck_cards.empty())
        deck = TRY(report_deck(record, client_id, api_base));
    nlohmann::json report = *build_match_report(record, client_id, deck);
    nlohmann::json reply = TRY(post_report_json(api_base, kMatchReportPath, report));
    if (!acknowledged(reply, "match_id", report["id"]))
        return make_error("Server did not acknowledge this match");
    return ReportOutcome::Reported;
}

void report_match_thread(const MatchRecord& record, const std::string& record_id,
                         const std::string& api_base) {
    auto outcome = report_match(record, api_base);
    if (!outcome.ok()) {
        console_err("[Telemetry] Failed to report match " + record_id + ": " + outcome.error());
        return;
    }
    // Only a Reported outcome reaches update_stored_match; NotReportable records are left as
    // stored.
    if (outcome.value() != ReportOutcome::Reported) return;
    console_out("[Telemetry] Reported match " + record_id + " successfully");
    tracker::update_stored_match(record);
}

void start_match_report(const MatchRecord& record, const std::string& api_base) {
    // The lambda copies record and api_base, so the detached thread does not depend on the
    // caller's objects.
    auto started = spawn_detached([record, api_base] { report_match_thread(record, record.id, api_base); });
    if (!started.ok())
        console_err("[Telemetry] Failed to report match " + record.id + ": " + started.error());
}

void backfill_match_reports(const ReportSettings& settings) {
    std::this_thread::sleep_for(settings.backfill_delay);
    std::vector<MatchRecord> unsynced;
    {
        std::lock_guard lock(data_file_lock());
        const auto path = data_dir() / tracker::kMatchesFileName;
        struct stat info;
        // A missing matches file means nothing to backfill. A read failure is parsed as "[]", an
        // empty list.
        if (::stat(path.c_str(), &info) == 0) {
            auto text = read_file(path, tracker::kMaxMatchHistoryBytes);
            auto records = tracker::read_match_records(text.ok() ? text.value() : "[]");
            if (records.ok()) {
                for (MatchRecord& record : records.value()) {
                    // Synced records are still resent while their telemetry_version is below
                    // kReportedTelemetryVersion.
                    if (record.synced && record.telemetry_version >= tracker::kReportedTelemetryVersion)
                        continue;
                    unsynced.push_back(std::move(record));
                }
            }
        }
    }
    if (unsynced.empty()) {
        console_out("[Telemetry] All matches already synced.");
        return;
    }
    console_out("[Telemetry] Found " + std::to_string(unsynced.size()) +
                " unsynced matches. Starting backfill...");
    size_t synced = 0;
    for (const MatchRecord& record : unsynced) {
        auto outcome = report_match(record, settings.api_base);
        if (!outcome.ok()) {
            console_err("[Telemetry] Backfill failed for " + record.id + ": " + outcome.error());
            // The first error stops the backfill, and the remaining records stay unsynced.
            break;
        }
        // Skipped records are neither paced nor counted as synced.
        if (outcome.value() == ReportOutcome::NotReportable) continue;
        tracker::update_stored_match(record);
        ++synced;
        std::this_thread::sleep_for(settings.backfill_pacing);
    }
    console_out("[Telemetry] Backfill complete: " + std::to_string(synced) + "/" +
                std::to_string(unsynced.size()) + " matches synced.");
}

}  // namespace tarnwick::reports
