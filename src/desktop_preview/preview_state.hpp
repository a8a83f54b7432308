// The desktop card preview's state, kept behind a mutex as the shell's managed
// state from start-up on. Start-up creates it empty; the preview code of the
// overlay subsystem fills in its fields and reads and writes it under the lock.
#pragma once

#include <mutex>

namespace tarnwick {

struct DesktopPreviewState {};

struct DesktopPreviewStateLock {
    std::mutex mutex;
    DesktopPreviewState state;
};

}  // namespace tarnwick
