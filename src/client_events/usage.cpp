/*
 * Keeps the process-wide usage state in atomics and set-once slots, so any thread can record an
 * event without taking a lock. Start-up fills the data directory, the session id and the sender
 * once. After that, record_usage_event and enqueue_usage_event build an Event and push it through
 * the sender, and they drop it while the switch is off or a slot is still empty. The foreground
 * throttle advances its timestamp by compare-and-swap. Turning the switch off writes the marker
 * file first, then flips the atomic and sends a Clear so the worker empties its queue.
 */
#include "client_events/usage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/clock.hpp"
#include "base/os_error.hpp"
#include "base/random_id.hpp"

namespace tarnwick::client_events {
namespace {

// A slot written at most once and read without a lock afterwards. The value
// is never freed: readers on other threads may hold it until the process ends.
template <typename T>
struct SetOnce {
    std::atomic<T*> value{nullptr};

    // The value is built before the compare-and-swap, so the slot only ever goes from null to a
    // complete object; the caller that loses deletes its copy and gets false.
    bool set(T offered) {
        T* fresh = new T(std::move(offered));
        T* expected = nullptr;
        if (value.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
        delete fresh;
        return false;
    }
    // The acquire load pairs with the acq_rel exchange in set, so a reader that sees the pointer
    // also sees the fully built value.
    const T* get() const { return value.load(std::memory_order_acquire); }
};

std::atomic<bool> events_enabled{true};
std::atomic<uint64_t> last_foreground_ms{0};
SetOnce<std::filesystem::path> data_dir_slot;
SetOnce<std::string> session_id_slot;
std::atomic<UsageSender*> sender_slot{nullptr};
std::atomic<uint64_t> messages_sent{0};

// Counts only messages the channel accepted; false both when no sender is installed yet and when
// the receiver has gone.
bool send_message(UsageMessage message) {
    UsageSender* sender = sender_slot.load(std::memory_order_acquire);
    if (sender == nullptr) return false;
    if (!sender->send(std::move(message))) return false;
    messages_sent.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace

std::atomic<bool>& usage_events_enabled() { return events_enabled; }
std::atomic<uint64_t>& last_foreground_event_ms() { return last_foreground_ms; }

std::optional<std::filesystem::path> usage_data_dir() {
    const auto* dir = data_dir_slot.get();
    return dir ? std::optional(*dir) : std::nullopt;
}

std::optional<std::string> usage_session_id() {
    const auto* id = session_id_slot.get();
    return id ? std::optional(*id) : std::nullopt;
}

bool usage_sender_ready() { return sender_slot.load(std::memory_order_acquire) != nullptr; }

bool set_usage_data_dir(const std::filesystem::path& dir) { return data_dir_slot.set(dir); }
bool set_usage_session_id(std::string id) { return session_id_slot.set(std::move(id)); }

bool set_usage_sender(std::unique_ptr<UsageSender> sender) {
    UsageSender* expected = nullptr;
    // On a lost exchange the unique_ptr still owns the offered sender and destroys it on return.
    if (!sender_slot.compare_exchange_strong(expected, sender.get(), std::memory_order_acq_rel)) return false;
    // Released only after the slot holds the pointer; from here on the slot owns the sender.
    sender.release();
    return true;
}

void record_usage_event(std::string_view name) {
    std::string id = random_hex_id();
    enqueue_usage_event(name, std::move(id), unix_time_ms_or_zero());
}

void enqueue_usage_event(std::string_view name, std::string id, uint64_t occurred_at) {
    if (!events_enabled.load(std::memory_order_acquire)) return;
    const std::string* session = session_id_slot.get();
    if (session == nullptr || !usage_sender_ready()) return;
    Event event;
    event.id = std::move(id);
    event.session_id = *session;
    event.name = std::string(name);
    event.occurred_at = occurred_at;
    send_message(UsageMessage{UsageMessage::Kind::Event, std::move(event)});
}

bool record_foreground_if_due() {
    if (!events_enabled.load(std::memory_order_acquire) || !usage_sender_ready()) return false;
    uint64_t now = unix_time_ms_or_zero();
    uint64_t last = last_foreground_ms.load(std::memory_order_acquire);
    // A clock that reads below the last record counts as zero elapsed, so nothing is recorded. For
    // example, with last at 100,000 and now at 150,000, elapsed is 50,000, below 60,000, so the
    // call returns false.
    uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed < kForegroundIntervalMs) return false;
    // Two focus reports racing inside one interval: only the winner records.
    if (!last_foreground_ms.compare_exchange_strong(last, now, std::memory_order_acq_rel)) return false;
    record_usage_event("app_foreground");
    return true;
}

void on_main_window_focus(const shell::WindowHandle& window, const shell::WindowEvent& event) {
    if (window.label != "main") return;
    if (event.kind != shell::WindowEvent::Kind::Focused || !event.focused) return;
    record_foreground_if_due();
}

bool get_client_events_enabled() { return events_enabled.load(std::memory_order_acquire); }

Result<void> set_client_events_enabled(bool enabled) {
    const std::filesystem::path* dir = data_dir_slot.get();
    if (dir == nullptr) return make_error("Usage preferences are not initialized");
    const std::filesystem::path marker = *dir / kDisableMarkerName;
    if (enabled) {
        struct stat info;
        // The marker is removed only when its status can be read, so turning the switch on with no
        // marker present is not an error.
        if (::stat(marker.c_str(), &info) == 0) {
            std::error_code error;
            std::filesystem::remove(marker, error);
            if (error) return make_error(os_error_text(error.value()));
        }
    } else {
        std::error_code error;
        std::filesystem::create_directories(*dir, error);
        if (error) return make_error(os_error_text(error.value()));
        // Only the marker's existence is checked at start-up; its contents do not matter.
        TRY(write_file_atomically(marker, "disabled"));
    }
    // The switch flips only after the marker change succeeded. On any earlier error the function
    // returns with the in-memory switch unchanged.
    events_enabled.store(enabled, std::memory_order_seq_cst);
    // The Clear makes the worker drop its pending events. Once the switch is off, enqueue drops
    // new events before they reach the channel.
    if (!enabled) send_message(UsageMessage::clear());
    return success();
}

void record_pack_advice_view() { record_usage_event("pack_advice_viewed"); }

uint64_t usage_messages_sent() { return messages_sent.load(); }

void reset_usage_state_for_testing() {
    // The old sender is destroyed, so a worker waiting on its channel ends.
    delete sender_slot.exchange(nullptr);
    data_dir_slot.value.store(nullptr);
    session_id_slot.value.store(nullptr);
    events_enabled.store(true);
    last_foreground_ms.store(0);
}

}  // namespace tarnwick::client_events
