// A stand-in for a game window: a small X client that maps one window with
// the given title, geometry and _NET_WM_PID (its own pid unless told), keeps
// its client area where it was asked to be (static gravity), and stays until
// it is ended. With --clicks it appends "x y" for every button press it
// receives; with --ready it writes its window id once the window is mapped.
//
//   stand_in_window [--pid N] [--title T] [--geometry WxH+X+Y] [--clicks FILE] [--ready FILE]
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Flag bits and field counts of the ICCCM WM_SIZE_HINTS and WM_HINTS properties, which are written
// below as arrays of 32-bit values.
constexpr uint32_t kUSPosition = 1;
constexpr uint32_t kUSSize = 2;
constexpr uint32_t kPWinGravity = 512;
constexpr uint32_t kStaticGravity = 10;
constexpr uint32_t kInputHint = 1;
constexpr int kSizeHintFields = 18;
constexpr int kWmHintFields = 9;

// Interns the atom by name and creates it when the server lacks it, since only_if_exists is 0; a
// failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// An empty path means the option was not given, so nothing is written; a file that cannot be
// opened is skipped silently.
void write_file(const std::string& path, const std::string& text, const char* mode) {
    if (path.empty()) return;
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t pid = static_cast<uint32_t>(::getpid());
    std::string title = "Hearthstone";
    int width = 1280, height = 720, x = 100, y = 50;
    std::string clicks, ready;
    // Options are read as key/value pairs; an unknown key is ignored, and a last key with no value
    // is dropped because the loop needs i + 1 < argc.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        std::string value = argv[i + 1];
        if (key == "--pid") pid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "--title") title = value;
        // A partial match keeps the defaults for the rest: --geometry 800x600 gives an 800x600
        // window at 100,50.
        if (key == "--geometry") std::sscanf(value.c_str(), "%dx%d+%d+%d", &width, &height, &x, &y);
        if (key == "--clicks") clicks = value;
        if (key == "--ready") ready = value;
    }

    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return 1;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;

    xcb_window_t window = xcb_generate_id(c);
    // Values follow the order of their mask bits, back pixel then event mask; button presses feed
    // --clicks and structure events bring the MapNotify behind --ready.
    uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                  XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(title.size()), title.data());
    // Two null-terminated strings, instance then class; sizeof counts the final null, so both ends
    // are sent.
    const char wm_class[] = "stand-in\0StandIn";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wm_class, wm_class);
    uint32_t size_hints[kSizeHintFields] = {};
    // PWinGravity makes the window manager read the gravity in field 17, the last of the 18
    // fields, so the client area stays at x,y rather than shifting by the frame.
    size_hints[0] = kUSPosition | kUSSize | kPWinGravity;
    size_hints[1] = static_cast<uint32_t>(x);
    size_hints[2] = static_cast<uint32_t>(y);
    size_hints[3] = static_cast<uint32_t>(width);
    size_hints[4] = static_cast<uint32_t>(height);
    size_hints[17] = kStaticGravity;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, kSizeHintFields, size_hints);
    // The flags mark only the input field as set, and input is 1, so the window manager may give
    // this window the focus.
    uint32_t wm_hints[kWmHintFields] = {kInputHint, 1};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        kWmHintFields, wm_hints);
    xcb_map_window(c, window);
    xcb_flush(c);

    // xcb_wait_for_event returns null when the connection breaks, as when the server goes away;
    // that ends the loop and the process exits 0.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        // The top bit marks events sent by another client; masking it off handles those like real
        // ones.
        switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY:
                // Mode w rewrites the file on each map, so a window mapped again still leaves one
                // line with its id.
                write_file(ready, std::to_string(window) + "\n", "w");
                break;
            case XCB_BUTTON_PRESS: {
                auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
                // Coordinates are relative to this window; mode a keeps every press as its own
                // line.
                write_file(clicks,
                           std::to_string(press->event_x) + " " + std::to_string(press->event_y) + "\n", "a");
                break;
            }
            default:
                break;
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}
