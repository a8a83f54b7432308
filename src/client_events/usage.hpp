// Usage events: the one recording entry point every subsystem calls, the
// process-wide switch (on unless the marker file "disable-client-events" is in
// the data directory), the throttled "app_foreground" on window focus, and the
// three front-end commands of the switch. Recording never blocks and never
// fails towards its caller: an event that cannot be queued is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "client_events/event.hpp"
#include "client_events/usage_channel.hpp"
#include "shell/shell.hpp"

namespace tarnwick::client_events {

inline constexpr const char* kDisableMarkerName = "disable-client-events";
inline constexpr uint64_t kForegroundIntervalMs = 60'000;

// USAGE_EVENTS_ENABLED: true at process start.
std::atomic<bool>& usage_events_enabled();
// LAST_FOREGROUND_EVENT_MS: 0 at process start; advanced only by
// compare-and-swap.
std::atomic<uint64_t>& last_foreground_event_ms();
// The set-once values of this launch; empty until the usage service started.
std::optional<std::filesystem::path> usage_data_dir();
std::optional<std::string> usage_session_id();
bool usage_sender_ready();

// Fill the set-once slots; false when the slot was already filled (the
// offered value is dropped).
bool set_usage_data_dir(const std::filesystem::path& dir);
bool set_usage_session_id(std::string id);
bool set_usage_sender(std::unique_ptr<UsageSender> sender);

// Makes a random id and stamps now, then enqueues. Callable from any thread.
void record_usage_event(std::string_view name);
// Queues only while the switch is on and the sender and session id are set;
// anything else (or a worker that has ended) drops the event silently.
void enqueue_usage_event(std::string_view name, std::string id, uint64_t occurred_at);

// The foreground throttle: records "app_foreground" when at least 60,000 ms
// passed since the last one and this caller wins the compare-and-swap. Only
// while the switch is on and the sender is set. Returns whether it recorded.
bool record_foreground_if_due();

// The window-event listener: window "main" gaining focus runs the throttle;
// every other window and event is ignored.
void on_main_window_focus(const shell::WindowHandle& window, const shell::WindowEvent& event);

// Commands.
bool get_client_events_enabled();
Result<void> set_client_events_enabled(bool enabled);
void record_pack_advice_view();

// Tests: how many messages reached the channel since start, and a way back
// to the state of a fresh process (slots empty, switch on, time 0).
uint64_t usage_messages_sent();
void reset_usage_state_for_testing();

}  // namespace tarnwick::client_events
