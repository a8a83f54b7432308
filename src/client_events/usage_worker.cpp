/*
 * Runs the background usage worker. start_usage_service fills the set-once slots, reads the
 * disable marker, makes the channel and spawns a detached thread; that thread loads the queue file
 * and loops over turns until every sender is gone. Each turn takes at most one message, applies
 * it, prunes by age and count, and saves when the queue changed. At most once per upload gap, it
 * then uploads the oldest batch and removes the acknowledged ids. After every turn the queue is
 * copied into a mutex-guarded list for pending_usage_events, but only by the newest worker.
 */
#include "client_events/usage_worker.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/os_error.hpp"
#include "base/random_id.hpp"
#include "base/threads.hpp"
#include "client_events/usage.hpp"
#include "client_events/usage_upload.hpp"

namespace tarnwick::client_events {
namespace {

// Never destroyed: a detached worker may still publish while the process
// exits and its statics are torn down.
std::mutex& published_mutex = *new std::mutex;
// published_mutex guards both this list and current_worker.
std::vector<Event>& published_pending = *new std::vector<Event>;
// Which start of the service owns the published list. A worker of an earlier
// start (only tests start the service more than once) may still be running
// its last turn; what it publishes must not overwrite the current worker's
// list.
uint64_t current_worker = 0;
// Each worker thread sets this to the id begin_worker gave it. Ids start at 1, so a thread that
// never set it (value 0) never matches a started worker.
thread_local uint64_t this_worker = 0;

void publish(const UsageQueue& queue) {
    std::lock_guard lock(published_mutex);
    // For example, if worker 1 is still in its last turn after worker 2 began, it sees 1 not equal
    // to 2 and leaves worker 2's list alone.
    if (this_worker != current_worker) return;
    published_pending = queue.pending;
}

// A new worker owns the list from now on, and starts with nothing pending.
uint64_t begin_worker() {
    std::lock_guard lock(published_mutex);
    published_pending.clear();
    return ++current_worker;
}

}  // namespace

std::vector<Event> pending_usage_events() {
    std::lock_guard lock(published_mutex);
    return published_pending;
}

// The return value says whether the queue changed, which decides whether the turn saves the file.
bool apply_usage_message(UsageQueue& queue, UsageMessage message, bool enabled) {
    if (message.kind == UsageMessage::Kind::Clear) {
        bool had_events = !queue.pending.empty();
        queue.pending.clear();
        // Clear applies even while the switch is off. It reports a change only when something was
        // removed, so an already empty queue is not rewritten.
        return had_events;
    }
    // An event arriving while the switch is off is dropped and leaves the queue unchanged.
    if (!enabled) return false;
    // A second "match_completed" for the same match carries the same id.
    for (const Event& pending : queue.pending)
        if (pending.id == message.event.id) return false;
    queue.pending.push_back(std::move(message.event));
    return true;
}

void prune_usage_queue(UsageQueue& queue, uint64_t now_ms) {
    // Events outside [now - kOldestKeptEventMs, now + kNewestKeptEventMs] are erased. Both bounds
    // saturate instead of wrapping; for example, a now of 0 gives a lower bound of 0.
    uint64_t lower = now_ms > kOldestKeptEventMs ? now_ms - kOldestKeptEventMs : 0;
    uint64_t upper = now_ms > std::numeric_limits<uint64_t>::max() - kNewestKeptEventMs
                         ? std::numeric_limits<uint64_t>::max()
                         : now_ms + kNewestKeptEventMs;
    std::erase_if(queue.pending,
                  [&](const Event& e) { return e.occurred_at < lower || e.occurred_at > upper; });
    // The count cap erases from the front, the oldest events, and keeps the newest
    // kMostPendingEvents; with three events over the cap, the first three go.
    if (queue.pending.size() > kMostPendingEvents)
        queue.pending.erase(
            queue.pending.begin(),
            queue.pending.begin() + static_cast<std::ptrdiff_t>(queue.pending.size() - kMostPendingEvents));
}

Result<UsageWorker> open_usage_worker(const std::filesystem::path& data_dir,
                                      const std::optional<std::string>& client_id,
                                      UsageWorkerSettings settings) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return make_error(os_error_text(error.value()));
    UsageWorker worker;
    worker.settings = std::move(settings);
    // Without an injected clock the worker uses steady_clock, so the upload gap is unaffected by
    // changes to the wall clock.
    if (!worker.settings.monotonic_now)
        worker.settings.monotonic_now = [] { return std::chrono::steady_clock::now(); };
    worker.queue_path = data_dir / kQueueFileName;
    // A load error stops the open, and usage_thread_main prints it as the reason reporting
    // stopped.
    worker.queue = TRY(load_usage_queue(worker.queue_path, client_id));
    return worker;
}

Result<TurnEnd> run_usage_turn(UsageWorker& worker, UsageReceiver& receiver) {
    UsageQueue& queue = worker.queue;
    UsageMessage message;
    auto status = receiver.receive(worker.settings.receive_wait, message);
    // Disconnected ends the worker without touching or saving the queue.
    if (status == UsageReceiver::Status::Disconnected) return TurnEnd::ChannelClosed;
    const bool enabled = usage_events_enabled().load(std::memory_order_acquire);
    bool changed = false;
    if (status == UsageReceiver::Status::Message)
        changed = apply_usage_message(queue, std::move(message), enabled);
    // The length is taken after the message is applied: changed covers the message, and the length
    // comparison covers the clearing and pruning below.
    const size_t received_length = queue.pending.size();
    // While the switch is off the queue is emptied every turn, so nothing pending stays on disk.
    if (!enabled) queue.pending.clear();
    prune_usage_queue(queue, unix_time_ms_or_zero());
    if (changed || queue.pending.size() != received_length)
        TRY(persist_usage_queue(queue, worker.queue_path));

    if (queue.pending.empty() || !enabled) return TurnEnd::Continue;
    const auto now = worker.settings.monotonic_now();
    // The first attempt has no last_attempt and goes ahead at once. Later attempts wait until
    // kLeastUploadGap has passed, and a clock reading earlier than the last attempt also waits.
    if (worker.last_attempt && (now < *worker.last_attempt || now - *worker.last_attempt < kLeastUploadGap))
        return TurnEnd::Continue;
    // The attempt time is stamped before uploading, so a failed upload also waits the full gap
    // before the next try.
    worker.last_attempt = now;

    // pending is oldest first, so the batch is the oldest events, at most kUploadBatchSize of
    // them.
    const size_t count = std::min(kUploadBatchSize, queue.pending.size());
    std::vector<Event> batch(queue.pending.begin(),
                             queue.pending.begin() + static_cast<std::ptrdiff_t>(count));
    auto accepted =
        upload_usage_batch(worker.settings.api_base, usage_upload_body(batch, queue.installation_id));
    Result<void> delivered = accepted.ok() ? check_batch_acknowledged(batch, accepted.value())
                                           : Result<void>(std::move(accepted).take_error());
    // Any failure, including a partial acknowledgement, keeps the whole batch; nothing is removed
    // and only the console line is printed.
    if (!delivered.ok()) {
        console_err("[Usage] Delivery deferred; keeping the pending batch");
        return TurnEnd::Continue;
    }
    const std::set<std::string> acknowledged(accepted.value().begin(), accepted.value().end());
    // Acknowledged ids are removed from the whole queue, not only from the batch.
    std::erase_if(queue.pending, [&](const Event& e) { return acknowledged.count(e.id) != 0; });
    TRY(persist_usage_queue(queue, worker.queue_path));
    return TurnEnd::Continue;
}

Result<void> run_usage_worker(UsageReceiver& receiver, const std::filesystem::path& data_dir,
                              const std::optional<std::string>& client_id, UsageWorkerSettings settings) {
    UsageWorker worker = TRY(open_usage_worker(data_dir, client_id, std::move(settings)));
    publish(worker.queue);
    for (;;) {
        // An error from a turn (a failed save) ends the loop and the thread; the published list
        // keeps its last copy.
        TurnEnd end = TRY(run_usage_turn(worker, receiver));
        publish(worker.queue);
        if (end == TurnEnd::ChannelClosed) return success();
    }
}

void usage_thread_main(UsageReceiver receiver, std::filesystem::path data_dir,
                       std::optional<std::string> client_id, UsageWorkerSettings settings) {
    auto result = run_usage_worker(receiver, data_dir, client_id, std::move(settings));
    if (!result.ok()) console_err("[Usage] Background reporting stopped: " + result.error());
}

void start_usage_service(const std::filesystem::path& data_dir, std::optional<std::string> client_id,
                         const std::string& api_base) {
    // A second start finds the data-directory slot filled and does nothing, so the first start's
    // session, sender and worker remain.
    if (!set_usage_data_dir(data_dir)) return;
    // Only the marker's existence counts (a folder of that name too); a
    // status that cannot be read counts as absent.
    struct stat info;
    // A marker that exists turns the switch off for this launch, whatever its contents; start-up
    // stores the switch value on every first start.
    bool marker_present = ::stat((data_dir / kDisableMarkerName).c_str(), &info) == 0;
    usage_events_enabled().store(!marker_present, std::memory_order_seq_cst);
    set_usage_session_id(random_hex_id());

    UsageChannel channel = make_usage_channel();
    // If the sender slot was already filled, the new sender is dropped, and the receiver is
    // destroyed when this function returns.
    if (!set_usage_sender(std::move(channel.sender))) return;
    // The receiver moves into the thread; a shared box lets the std::function
    // stay copyable.
    auto receiver = std::make_shared<UsageReceiver>(std::move(channel.receiver));
    // The worker id is made current before the thread starts, so the thread's first publish is
    // accepted.
    const uint64_t worker = begin_worker();
    UsageWorkerSettings settings;
    settings.api_base = api_base;
    auto started = spawn_detached([receiver, data_dir, client_id, worker, settings]() mutable {
        this_worker = worker;
        usage_thread_main(std::move(*receiver), data_dir, client_id, std::move(settings));
    });
    // When the thread could not start, "app_open" is not recorded.
    if (!started.ok()) {
        console_err("[Usage] Failed to start the usage worker: " + started.error());
        return;
    }
    // "app_open" is recorded last, after the switch, session id and sender are in place, so the
    // event can be queued.
    record_usage_event("app_open");
}

}  // namespace tarnwick::client_events
