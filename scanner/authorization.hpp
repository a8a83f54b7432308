// The right to inspect another process. The system's authorization service
// is a macOS facility with no counterpart here: the statuses it would give
// and the time its request would block come from the game-memory document
// (all granted at once by default), and everything around them (watchdog,
// codes, messages) is as the helper does it on macOS.
#pragma once

#include "scanner/game_reader.hpp"

namespace scanner {

// The request's statuses: -60007 means the user would have to interact.
inline constexpr int32_t kStatusInteractionNotAllowed = -60007;

// Returns only when the right was granted; every failure ends the process
// with its failure document (PERMISSION_REQUIRED, AUTHORIZATION_FAILED or,
// through its watchdog, AUTHORIZATION_TIMEOUT).
void authorizeMemoryAccess(bool allow_interaction, const SystemSettings& system);

}  // namespace scanner
