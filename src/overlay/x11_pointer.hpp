// The global pointer and the primary button, from the X server, on a
// connection owned by the one thread that reads it.
#pragma once

#include <memory>
#include <optional>

#include "overlay/cursor_loop.hpp"

namespace tarnwick::overlay {

struct PointerConnection;

// Opens a connection to the display named by DISPLAY; none without one.
std::shared_ptr<PointerConnection> open_pointer_connection();

// The pointer in logical points (root pixels over the display scale) and
// whether button 1 is down; none when the query fails.
std::optional<PointerState> query_pointer(PointerConnection& connection);

// A reader that opens its connection on first use and again after a failure.
PointerReader x11_pointer_reader();

}  // namespace tarnwick::overlay
