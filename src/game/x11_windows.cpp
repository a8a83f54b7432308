/*
 * Reads the X server's top-level windows for a given set of processes, asks the window manager to
 * activate a window, and reports the display scale. Each public call opens its own xcb connection,
 * picks the root window of the screen that DISPLAY names, and disconnects when the unique_ptr goes
 * out of scope. Listing runs in two batched steps: one _NET_WM_PID request per window, then
 * geometry, position, attributes and four properties for the matching windows only. Each batch is
 * sent before any reply is read. Atoms the server lacks are held as XCB_ATOM_NONE, which lookups
 * check before use.
 */
#include "game/x11_windows.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_read.hpp"
#include "base/utf8.hpp"

namespace tarnwick::game {
namespace {

// Layers of the scoring: only a normal window earns the normal-layer bonus.
constexpr int32_t kNormalLayer = 0;
constexpr int32_t kRaisedLayer = 1;
constexpr int32_t kLoweredLayer = -1;
// Property lengths are asked in 32-bit units; titles and lists stay far below.
constexpr uint32_t kLongPropertyUnits = 1u << 16;
// Upper bound for GDK_SCALE; a value above it, like one below 1, falls back to a scale of 1.
constexpr int kMaxScale = 16;

// Indices into both kAtomNames and Atoms, with kAtomCount sizing the arrays, so a new atom needs
// its enumerator before kAtomCount and its name at the same position.
enum AtomIndex {
    kClientListStacking,
    kWmPid,
    kWmName,
    kUtf8String,
    kWmState,
    kWmStateHidden,
    kWmStateAbove,
    kWmStateBelow,
    kWmWindowType,
    kWmWindowTypeNormal,
    kAtomCount,
};

constexpr const char* kAtomNames[kAtomCount] = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
};

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// xcb replies are malloc'd and belong to the caller, so they are released with std::free; a null
// Owned is how a failed request shows up below.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

using Atoms = std::array<xcb_atom_t, kAtomCount>;

// Sends every intern request before reading any reply, so all atoms cost one round trip.
// only_if_exists is 1, so a name the server has never seen yields XCB_ATOM_NONE instead of
// creating the atom; a failed reply also gives NONE.
Atoms intern_atoms(xcb_connection_t* c) {
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
    for (int i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    Atoms atoms{};
    for (int i = 0; i < kAtomCount; ++i) {
        auto reply = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return atoms;
}

// Non-deleting read from offset 0. `units` counts 32-bit words, so 1 fetches one CARDINAL and
// kLongPropertyUnits allows up to 256 KiB.
xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                       xcb_atom_t type, uint32_t units) {
    return xcb_get_property(c, 0, window, property, type, 0, units);
}

// The property's 32-bit values (windows, atoms, cardinals); empty when absent.
std::vector<uint32_t> values_32(Owned<xcb_get_property_reply_t>& reply) {
    // A missing property or one of another format yields an empty list; the byte length is divided
    // by 4, so 12 bytes give three values.
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return {};
    auto* data = static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<uint32_t>(data, data + count);
}

std::optional<std::string> text_of(Owned<xcb_get_property_reply_t>& reply) {
    // Only 8-bit properties are text; a missing one gives nullopt, which lets the caller try the
    // next title source.
    if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    std::string_view bytes(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    if (reply->type == XCB_ATOM_STRING) {
        // ICCCM STRING is Latin-1.
        std::string out;
        for (unsigned char ch : bytes) {
            // Each byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3, then
            // 0x80|0x29 = 0xA9.
            if (ch < 0x80) {
                out.push_back(static_cast<char>(ch));
            } else {
                out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
                out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
            }
        }
        return out;
    }
    // Any other 8-bit type is passed through utf8_lossy as UTF-8.
    return utf8_lossy(bytes);
}

std::string process_name(uint32_t pid) {
    // A vanished process or unreadable file gives an empty name, not an error; the read is capped
    // at kKiB.
    auto comm = read_file("/proc/" + std::to_string(pid) + "/comm", kKiB);
    if (!comm.ok()) return {};
    std::string name = std::move(comm).value();
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return utf8_lossy(name);
}

// Returns windows front first. The window manager's stacking list is preferred. When that atom is
// unknown or the root lacks the property, the root's children are used instead; the X server
// reports them bottom to top, so they are reversed too.
std::vector<xcb_window_t> top_level_windows(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
    std::vector<xcb_window_t> windows;
    if (atoms[kClientListStacking] != XCB_ATOM_NONE) {
        auto reply = own(xcb_get_property_reply(
            c, ask_property(c, root, atoms[kClientListStacking], XCB_ATOM_WINDOW, kLongPropertyUnits),
            nullptr));
        if (reply && reply->type != XCB_ATOM_NONE) {
            windows = values_32(reply);
            std::reverse(windows.begin(), windows.end());  // the list runs bottom to top
            return windows;
        }
    }
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return windows;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    std::reverse(windows.begin(), windows.end());
    return windows;
}

// A matching window with its pid and the cookies of its step-two requests; the cookies are unset
// until step two fills them, and each is consumed once when its reply is read.
struct Candidate {
    xcb_window_t window;
    uint32_t pid;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t net_name;
    xcb_get_property_cookie_t name;
    xcb_get_property_cookie_t state;
    xcb_get_property_cookie_t type;
};

// Below is tested first, so a window marked both above and below counts as lowered. Otherwise any
// first window type other than normal counts as raised, the same as an above window.
int32_t layer_of(const std::vector<uint32_t>& states, const std::vector<uint32_t>& types,
                 const Atoms& atoms) {
    auto has = [](const std::vector<uint32_t>& list, xcb_atom_t atom) {
        return atom != XCB_ATOM_NONE && std::find(list.begin(), list.end(), atom) != list.end();
    };
    if (has(states, atoms[kWmStateBelow])) return kLoweredLayer;
    if (has(states, atoms[kWmStateAbove])) return kRaisedLayer;
    // A window without a type is a normal one (EWMH); the first listed type
    // is the one that applies.
    if (!types.empty() && types.front() != atoms[kWmWindowTypeNormal]) return kRaisedLayer;
    return kNormalLayer;
}

}  // namespace

// Builds a 32-bit _NET_ACTIVE_WINDOW client message and sends it to the root with the substructure
// masks. The checked send plus xcb_request_check flushes the request and waits for any X error
// before the connection closes.
Result<void> request_window_activation(uint32_t window) {
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) return make_error("cannot open the display");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // xcb_connect reports the screen number from DISPLAY; the setup's screen list is walked to it,
    // and a number past its end is an error.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return make_error("no such screen on the display");
    const xcb_window_t root = screens.data->root;

    constexpr std::string_view kActiveWindow = "_NET_ACTIVE_WINDOW";
    // only_if_exists is 0 here, so the atom is created when needed and a reply always carries a
    // value.
    auto atom = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(kActiveWindow.size()), kActiveWindow.data()),
        nullptr));
    if (!atom) return make_error("cannot name _NET_ACTIVE_WINDOW");

    // Source 2 says a pager asks, which window managers honour even when the
    // asking program is not the active one; the time is "now".
    constexpr uint32_t kSourcePager = 2;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom->atom;
    message.data.data32[0] = kSourcePager;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The third word would name the requester's currently active window; none is given.
    message.data.data32[2] = XCB_WINDOW_NONE;
    auto sent = xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    if (auto error = own(xcb_request_check(c, sent)))
        return make_error("the activation request failed (X error " + std::to_string(error->error_code) +
                          ")");
    return success();
}

// "2" gives 2.0, while "2x", "0" and "17" all give 1.0, since the whole string must be a base-10
// number from 1 to kMaxScale.
double display_scale() {
    const char* value = std::getenv("GDK_SCALE");
    if (value == nullptr) return 1.0;
    char* end = nullptr;
    long scale = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || scale < 1 || scale > kMaxScale) return 1.0;
    return static_cast<double>(scale);
}

// Returns nullopt only when the display or its screen cannot be reached; pids that match no window
// give an empty vector.
std::optional<std::vector<ListedWindow>> list_windows_of(std::span<const uint32_t> pids) {
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return std::nullopt;
    const xcb_window_t root = screens.data->root;

    const Atoms atoms = intern_atoms(c);
    std::vector<xcb_window_t> windows = top_level_windows(c, root, atoms);

    // Step one: whose window is it? All questions first, then the answers.
    std::vector<xcb_get_property_cookie_t> pid_cookies;
    pid_cookies.reserve(windows.size());
    // One CARDINAL unit is enough for a pid; all requests go out before the first reply is
    // awaited.
    for (xcb_window_t window : windows)
        pid_cookies.push_back(ask_property(c, window, atoms[kWmPid], XCB_ATOM_CARDINAL, 1));
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < windows.size(); ++i) {
        auto reply = own(xcb_get_property_reply(c, pid_cookies[i], nullptr));
        std::vector<uint32_t> value = values_32(reply);
        // Windows without _NET_WM_PID, or owned by a process not in `pids`, are dropped before any
        // further request is made for them.
        if (value.empty() || std::find(pids.begin(), pids.end(), value.front()) == pids.end()) continue;
        candidates.push_back(Candidate{windows[i], value.front()});
    }

    // Step two: the game's windows in full.
    for (Candidate& candidate : candidates) {
        xcb_window_t w = candidate.window;
        candidate.geometry = xcb_get_geometry(c, w);
        candidate.origin = xcb_translate_coordinates(c, w, root, 0, 0);
        candidate.attributes = xcb_get_window_attributes(c, w);
        candidate.net_name = ask_property(c, w, atoms[kWmName], atoms[kUtf8String], kLongPropertyUnits);
        // WM_NAME is asked with any type, since it may be STRING or another 8-bit encoding;
        // text_of decides how to decode it.
        candidate.name = ask_property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kLongPropertyUnits);
        candidate.state = ask_property(c, w, atoms[kWmState], XCB_ATOM_ATOM, kLongPropertyUnits);
        candidate.type = ask_property(c, w, atoms[kWmWindowType], XCB_ATOM_ATOM, kLongPropertyUnits);
    }
    const double scale = display_scale();
    // Caches process names by pid, so several windows of one process read /proc once per call.
    std::map<uint32_t, std::string> names;
    std::vector<ListedWindow> listed;
    for (Candidate& candidate : candidates) {
        auto geometry = own(xcb_get_geometry_reply(c, candidate.geometry, nullptr));
        auto origin = own(xcb_translate_coordinates_reply(c, candidate.origin, nullptr));
        auto attributes = own(xcb_get_window_attributes_reply(c, candidate.attributes, nullptr));
        auto net_name = own(xcb_get_property_reply(c, candidate.net_name, nullptr));
        auto name = own(xcb_get_property_reply(c, candidate.name, nullptr));
        auto state = own(xcb_get_property_reply(c, candidate.state, nullptr));
        auto type = own(xcb_get_property_reply(c, candidate.type, nullptr));

        ListedWindow entry;
        entry.native_id = candidate.window;
        entry.owner_pid = static_cast<int32_t>(candidate.pid);
        auto known = names.find(candidate.pid);
        if (known == names.end()) known = names.emplace(candidate.pid, process_name(candidate.pid)).first;
        entry.owner_name = known->second;
        // A window that went away between the two steps has no bounds and
        // drops out of the scoring.
        if (geometry && origin) {
            // The window's origin in root coordinates and its size are divided by the scale:
            // origin (200, 100) and 800 by 600 at scale 2 give (100, 50, 400, 300).
            entry.bounds = WindowBounds{origin->dst_x / scale, origin->dst_y / scale, geometry->width / scale,
                                        geometry->height / scale};
        }
        // A non-empty _NET_WM_NAME wins; an empty or missing one falls through to WM_NAME. When
        // neither yields text, the title stays as constructed.
        if (auto title = text_of(net_name); title && !title->empty())
            entry.title = *title;
        else if (auto old_title = text_of(name))
            entry.title = *old_title;
        std::vector<uint32_t> states = values_32(state);
        bool hidden = atoms[kWmStateHidden] != XCB_ATOM_NONE &&
                      std::find(states.begin(), states.end(), atoms[kWmStateHidden]) != states.end();
        // On screen means viewable and not in the hidden state; without an attributes reply
        // on_screen keeps its default.
        if (attributes) entry.on_screen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
        entry.layer = layer_of(states, values_32(type), atoms);
        listed.push_back(std::move(entry));
    }
    return listed;
}

}  // namespace tarnwick::game
