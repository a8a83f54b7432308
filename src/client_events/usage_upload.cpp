/*
 * Builds the upload body, posts it, and reads the reply. The body uses plain nlohmann::json so
 * every object's keys come out sorted. The reply is parsed strictly into an Ack. The worker then
 * compares the accepted ids with the batch to decide whether the batch can be dropped.
 */
#include "client_events/usage_upload.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "http/http_client.hpp"
#include "json/reader.hpp"

namespace tarnwick::client_events {
namespace {

namespace od = simdjson::ondemand;

Result<Ack> read_ack(od::value value, std::string_view json) {
    // Both keys are required, so a reply that lacks either one fails to parse and the upload
    // counts as failed.
    static constexpr json::FieldSpec kFields[] = {{"success", true}, {"accepted_ids", true}};
    return json::read_record<Ack>(
        value, json, "Ack", kFields,
        [](unsigned index, od::value v, std::string_view j, Ack& ack) -> Result<void> {
            switch (index) {
                case 0:
                    ack.success = TRY(json::read_json_bool(v, j));
                    break;
                case 1:
                    ack.accepted_ids = TRY(json::read_json_string_list(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::AcceptedUpToFields);
}

}  // namespace

std::string usage_upload_body(const std::vector<Event>& batch, const std::string& installation_id) {
    // nlohmann::json keeps object keys sorted, which is the order the server
    // expects.
    nlohmann::json events = nlohmann::json::array();
    for (const Event& event : batch) {
        events.push_back({{"environment", event.environment},
                          {"id", event.id},
                          {"name", event.name},
                          {"occurred_at", event.occurred_at},
                          {"platform", event.platform},
                          {"session_id", event.session_id},
                          {"version", event.version}});
    }
    nlohmann::json body = {
        {"events", std::move(events)}, {"installation_id", installation_id}, {"product", kProductName}};
    // The replace handler keeps the dump from throwing on invalid UTF-8 in an event's strings.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Ack> parse_ack(std::string_view text) {
    return json::read_json_document<Ack>(text, "struct Ack", read_ack);
}

Result<std::vector<std::string>> upload_usage_batch(const std::string& api_base, const std::string& body) {
    http::PostRequest request;
    request.url = api_base + kUploadPath;
    request.user_agent = kUploadUserAgent;
    request.headers = {"Content-Type: application/json"};
    request.body = body;
    request.connect_timeout = kUploadConnectTimeout;
    request.timeout = kUploadTimeout;
    // Limits how much of the reply body the client accepts, to 1,048,576 bytes.
    request.max_body_bytes = kLargestAckBytes;
    http::PostReply reply = TRY(http::http_post(request));
    // The status is checked before body_error, so a non-2xx reply fails on its status even when
    // its body could not be read; for example, 503 gives "HTTP status 503 ... for url (...)".
    if (reply.status < 200 || reply.status > 299)
        return make_error("HTTP status " + http::status_with_reason(reply.status) + " for url (" +
                          request.url + ")");
    if (reply.body_error) return make_error(*reply.body_error);
    Ack ack = TRY(parse_ack(reply.body));
    if (!ack.success) return make_error("Usage request was not acknowledged");
    // The ids are returned as the server sent them, duplicates and order included; the worker
    // compares them as sets.
    return std::move(ack.accepted_ids);
}

Result<void> check_batch_acknowledged(const std::vector<Event>& batch,
                                      const std::vector<std::string>& accepted) {
    std::set<std::string> batch_ids;
    for (const Event& event : batch) batch_ids.insert(event.id);
    std::set<std::string> accepted_ids(accepted.begin(), accepted.end());
    // Comparing sets ignores order and duplicates. Batch ids {a, b} match accepted [b, a, a], but
    // accepted [a] or [a, b, c] does not match.
    if (batch_ids != accepted_ids) return make_error("Usage batch was not fully acknowledged");
    return success();
}

}  // namespace tarnwick::client_events
