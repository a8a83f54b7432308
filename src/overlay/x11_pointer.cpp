/*
 * Reads the global pointer position and the button-1 state from the X server over an xcb
 * connection, converting root pixels to logical points with a display scale read once per
 * connection. x11_pointer_reader returns a closure that owns its connection and reopens it
 * whenever it is missing or has an error, so a lost connection recovers on a later read.
 */
#include "overlay/x11_pointer.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

#include "game/x11_windows.hpp"

namespace tarnwick::overlay {

struct PointerConnection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    double scale = 1.0;
    ~PointerConnection() {
        if (connection != nullptr) xcb_disconnect(connection);
    }
};

std::shared_ptr<PointerConnection> open_pointer_connection() {
    int screen_number = 0;
    auto pointer = std::make_shared<PointerConnection>();
    pointer->connection = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns a connection object even on failure. The error check catches that case,
    // and the destructor then disconnects it.
    if (xcb_connection_has_error(pointer->connection)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(pointer->connection));
    // Steps to the screen that xcb_connect chose. A screen number past the list yields no
    // connection.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    pointer->root = screens.data->root;
    pointer->scale = game::display_scale();
    return pointer;
}

std::optional<PointerState> query_pointer(PointerConnection& pointer) {
    auto* reply = xcb_query_pointer_reply(pointer.connection,
                                          xcb_query_pointer(pointer.connection, pointer.root), nullptr);
    if (reply == nullptr) return std::nullopt;
    PointerState state{reply->root_x / pointer.scale, reply->root_y / pointer.scale,
                       (reply->mask & XCB_BUTTON_MASK_1) != 0};
    std::free(reply);
    return state;
}

PointerReader x11_pointer_reader() {
    return [connection = std::shared_ptr<PointerConnection>()]() mutable -> std::optional<PointerState> {
        if (!connection || xcb_connection_has_error(connection->connection))
            connection = open_pointer_connection();
        if (!connection) return std::nullopt;
        return query_pointer(*connection);
    };
}

}  // namespace tarnwick::overlay
