#include "scanner/authorization.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "scanner/output.hpp"

namespace scanner {
namespace {

// A prompt gets time for the user to answer; a silent request should come
// back at once.
constexpr std::chrono::milliseconds kPromptWatchdog{45'000};
constexpr std::chrono::milliseconds kSilentWatchdog{3'000};

}  // namespace

void authorizeMemoryAccess(bool allow_interaction, const SystemSettings& system) {
    Watchdog watchdog =
        arm_watchdog(allow_interaction ? kPromptWatchdog : kSilentWatchdog, "AUTHORIZATION_TIMEOUT",
                     "macOS authorization was not completed. Retry the collection scan and confirm "
                     "the system authorization prompt.");
    if (system.create_status != 0)
        exitWithError("AUTHORIZATION_FAILED", "Could not initialize macOS authorization (" +
                                                  std::to_string(system.create_status) + ").");
    // The request for the right blocks for as long as the system (or the
    // user at its prompt) takes.
    if (system.auth_delay.count() > 0) std::this_thread::sleep_for(system.auth_delay);
    const int32_t status = allow_interaction ? system.interactive_status : system.silent_status;
    if (status == 0) {
        watchdog.cancel();
        return;
    }
    if (status == kStatusInteractionNotAllowed)
        exitWithError(
            "PERMISSION_REQUIRED",
            "Open the collection scanner and complete the macOS authorization prompt before reading "
            "Hearthstone memory.");
    exitWithError("AUTHORIZATION_FAILED", "macOS memory access authorization was canceled or denied (" +
                                              std::to_string(status) +
                                              "). Retry the collection scan and allow access.");
}

}  // namespace scanner
