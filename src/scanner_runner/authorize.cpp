/*
 * Runs the scanner helper in its authorize-only mode, reads its reply document, and on success
 * raises a process-wide flag for the hand-hover observer. The flag lives in a function-local
 * static, so every caller shares one instance without any set-up order.
 */
#include "scanner_runner/authorize.hpp"

#include "scanner_runner/helper_runner.hpp"
#include "scanner_runner/replies.hpp"

namespace tarnwick::scanner_runner {

std::atomic<bool>& observer_restart_requested() {
    // A function-local static is initialized once, even when several threads make the first call
    // together.
    static std::atomic<bool> requested{false};
    return requested;
}

std::string helper_error_text(const std::optional<std::string>& code,
                              const std::optional<std::string>& message, std::string_view missing_message) {
    return "[" + code.value_or("UNKNOWN") + "] " + message.value_or(std::string(missing_message));
}

Result<void> authorize_game_reader() {
    auto helper = find_scanner_helper();
    if (!helper) return make_error(std::string(kScannerHelperName) + " helper binary not found");
    std::string output = TRY(run_scanner_helper(*helper, {"--authorize-only"}, kAuthorizeTimeoutSeconds));
    auto reply = parse_mac_scanner_output(output);
    // A reply that cannot be read gives one error, and a reply that reports failure gives another,
    // so the two cases stay apart.
    if (!reply) return make_error("Invalid authorization response: " + reply.error());
    if (!reply->success)
        return make_error(helper_error_text(reply->error_code, reply->error_message, "Authorization failed"));
    // Relaxed: the flag carries no data with it.
    observer_restart_requested().store(true, std::memory_order_relaxed);
    return success();
}

}  // namespace tarnwick::scanner_runner
