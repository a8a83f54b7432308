/*
 * Reads and writes the usage queue file. Serialization goes through ordered JSON so the keys keep
 * field order, and parsing goes through the strict record reader. Loading turns any unusable file
 * into a fresh queue after moving that file aside. The size is checked twice: first by stat before
 * reading, then by the bounded read itself. Saving rewrites the whole document through the atomic
 * write.
 */
#include "client_events/usage_queue.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/file_read.hpp"
#include "base/os_error.hpp"
#include "base/random_id.hpp"
#include "json/reader.hpp"

namespace tarnwick::client_events {
namespace {

namespace od = simdjson::ondemand;
using json::read_json_string;

Result<Event> read_event(od::value value, std::string_view json) {
    // The callback's index is the position in kFields; all seven fields are marked required, so a
    // record missing any one of them fails to parse.
    static constexpr json::FieldSpec kFields[] = {
        {"id", true},      {"session_id", true}, {"name", true},       {"occurred_at", true},
        {"version", true}, {"platform", true},   {"environment", true}};
    return json::read_record<Event>(
        value, json, "Event", kFields,
        [](unsigned index, od::value v, std::string_view j, Event& event) -> Result<void> {
            switch (index) {
                case 0:
                    event.id = TRY(read_json_string(v, j));
                    break;
                case 1:
                    event.session_id = TRY(read_json_string(v, j));
                    break;
                case 2:
                    event.name = TRY(read_json_string(v, j));
                    break;
                case 3:
                    event.occurred_at = TRY(json::read_json_u64(v, j));
                    break;
                case 4:
                    event.version = TRY(read_json_string(v, j));
                    break;
                case 5:
                    event.platform = TRY(read_json_string(v, j));
                    break;
                case 6:
                    event.environment = TRY(read_json_string(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::AcceptedUpToFields);
}

Result<UsageQueue> read_queue(od::value value, std::string_view json) {
    // Both keys are required, so a file holding only events, or only an id, is refused and set
    // aside by the loader.
    static constexpr json::FieldSpec kFields[] = {{"installation_id", true}, {"pending", true}};
    return json::read_record<UsageQueue>(
        value, json, "Queue", kFields,
        [](unsigned index, od::value v, std::string_view j, UsageQueue& queue) -> Result<void> {
            switch (index) {
                case 0:
                    queue.installation_id = TRY(read_json_string(v, j));
                    break;
                case 1:
                    queue.pending = TRY(json::read_json_list<Event>(v, j, read_event));
                    break;
            }
            return success();
        },
        json::ArrayForm::AcceptedUpToFields);
}

UsageQueue fresh_queue(const std::optional<std::string>& client_id) {
    UsageQueue queue;
    // Without a client id, each fresh queue gets a new random installation id, so the id changes
    // after a file is set aside.
    queue.installation_id = client_id ? *client_id : random_hex_id();
    return queue;
}

// Keeps the unusable file beside the queue under a name of its own and says
// so once; the next save starts the file afresh.
Result<void> set_aside(const std::filesystem::path& path, const std::string& reason) {
    std::filesystem::path aside = path;
    // For example, a queue moved aside at unix second 1234 becomes client-events.json.bad-1234 in
    // the same directory.
    aside += kSetAsideSuffix + std::to_string(unix_time_seconds());
    // If the rename fails, the file stays where it is and the load fails with the operating
    // system's text.
    if (::rename(path.c_str(), aside.c_str()) != 0) return make_error(os_error_text(errno));
    console_err("[Usage] Moved the unusable queue file aside to " + aside.string() + ": " + reason);
    return success();
}

}  // namespace

std::string serialize_usage_queue(const UsageQueue& queue) {
    nlohmann::ordered_json pending = nlohmann::ordered_json::array();
    for (const Event& event : queue.pending) pending.push_back(event_to_json(event));
    nlohmann::ordered_json document = {{"installation_id", queue.installation_id},
                                       {"pending", std::move(pending)}};
    // The replace handler substitutes invalid UTF-8 in strings instead of throwing, so serializing
    // never fails on a bad event field.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<UsageQueue> parse_usage_queue(std::string_view text) {
    return json::read_json_document<UsageQueue>(text, "struct Queue", read_queue);
}

Result<UsageQueue> load_usage_queue(const std::filesystem::path& path,
                                    const std::optional<std::string>& client_id) {
    struct stat info;
    // Any stat failure, not only a missing file, yields a fresh queue, and nothing is written
    // until the next save.
    if (::stat(path.c_str(), &info) != 0) return fresh_queue(client_id);
    // The limit is 1,048,576 bytes: a file of exactly that size is read, and one of 1,048,577
    // bytes is set aside.
    if (static_cast<uint64_t>(info.st_size) > kLargestQueueFileBytes) {
        TRY(set_aside(path, "Usage queue exceeds its size limit"));
        return fresh_queue(client_id);
    }
    // The file may have grown between the look and the read.
    FileContent content = read_file_content(path, kLargestQueueFileBytes);
    if (content.failure == FileReadFailure::TooLarge) {
        TRY(set_aside(path, "Usage queue exceeds its size limit"));
        return fresh_queue(client_id);
    }
    // Other read failures are returned as errors without moving anything, so the file is tried
    // again on the next launch.
    if (!content.ok()) return make_error(content.error);
    auto parsed = parse_usage_queue(content.bytes);
    if (!parsed.ok()) {
        // The parse error text, which names the line and column, becomes the reason in the console
        // line.
        TRY(set_aside(path, parsed.error()));
        return fresh_queue(client_id);
    }
    // The stored installation id stays, even when it differs from the client id.
    return parsed;
}

Result<void> persist_usage_queue(const UsageQueue& queue, const std::filesystem::path& path) {
    return write_file_atomically(path, serialize_usage_queue(queue));
}

}  // namespace tarnwick::client_events
