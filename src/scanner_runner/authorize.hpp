// The command authorize_game_reader: the helper's authorize-only run, which
// lets the user grant memory access once, with the system's prompt, so that
// the unattended helper runs later find the right granted.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick::scanner_runner {

inline constexpr uint64_t kAuthorizeTimeoutSeconds = 60;

// OBSERVER_RESTART_REQUESTED: raised after each successful authorization;
// the hand-hover observer takes it (swap to false) and restarts its helper
// at once instead of waiting out its restart pause.
std::atomic<bool>& observer_restart_requested();

// "[{code}] {message}", with "UNKNOWN" and `missing_message` for the parts the
// helper left out.
std::string helper_error_text(const std::optional<std::string>& code,
                              const std::optional<std::string>& message, std::string_view missing_message);

// The blocking work of the command: finds and runs the helper with
// "--authorize-only" and reads its document. Success raises the observer's
// restart flag. Errors: "tarnwick-scanner-mac helper binary not found", the
// run's own text, "Invalid authorization response: {reader text}", or
// "[{code}] {message}".
Result<void> authorize_game_reader();

}  // namespace tarnwick::scanner_runner
