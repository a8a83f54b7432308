/*
 * Starts the test's own X desktop and reads its state. The XSession constructor spawns Xvfb with a
 * pipe on fd 3 for -displayfd, reads the display number, points DISPLAY at it, then optionally
 * starts openbox and xcompmgr, waiting for each to be ready; every pid is kept in started_ and
 * noted, and end() stops them newest first. The query helpers each open a fresh connection to
 * whatever DISPLAY names and answer empty, zero or false when it fails. XWindowWatch keeps one
 * connection with its event selection and counts what arrives.
 */
#include "support/x_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tarnwick::testing {
namespace {

// Upper bound, in seconds, for each of Xvfb, the window manager and the compositor to become
// ready.
constexpr double kStartSeconds = 60.0;
// The first descriptor after standard input, output and error; the pipe's write end is duplicated
// onto it for -displayfd.
constexpr int kDisplayFd = 3;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The screen index comes from the screen part of DISPLAY; the root of that screen is handed back
// when asked for, and a failed connection gives a null Connection.
Connection connect_display(xcb_window_t* root) {
    int screen = 0;
    Connection c(xcb_connect(nullptr, &screen));
    if (xcb_connection_has_error(c.get())) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    if (root) *root = it.data->root;
    return c;
}

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// Reads up to 65536 32-bit units of any type; the value length is in bytes, hence the division by
// 4, and a missing or non-32-bit property gives an empty list.
std::vector<uint32_t> property_32(xcb_connection_t* c, xcb_window_t window, const std::string& name) {
    std::vector<uint32_t> values;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(c, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
    if (reply && reply->format == 32) {
        auto* data = static_cast<uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// Uses its own connection, so it can be polled from wait_until.
bool has_selection_owner(const std::string& selection) {
    Connection c = connect_display(nullptr);
    if (!c) return false;
    auto* reply = xcb_get_selection_owner_reply(
        c.get(), xcb_get_selection_owner(c.get(), atom(c.get(), selection)), nullptr);
    bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

// True once the window manager manages new windows: openbox announces itself
// (_NET_SUPPORTING_WM_CHECK) a moment before it takes map requests, and a
// window mapped in that moment stays unmapped for good. So a probe window is
// mapped, again if need be, until the manager lists it as a client.
bool window_manager_ready(double seconds) {
    xcb_window_t root = 0;
    Connection c = connect_display(&root);
    if (!c) return false;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    xcb_window_t probe = xcb_generate_id(c.get());
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, 0, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < deadline) {
        // Unmapping first makes each round a fresh map request, so a map the manager ignored while
        // starting is sent again; each round waits up to 1 s for the probe to be listed.
        xcb_unmap_window(c.get(), probe);
        xcb_map_window(c.get(), probe);
        xcb_flush(c.get());
        managed = wait_until(
            [&] {
                auto clients = property_32(c.get(), root, "_NET_CLIENT_LIST");
                return std::find(clients.begin(), clients.end(), probe) != clients.end();
            },
            1.0);
    }
    xcb_destroy_window(c.get(), probe);
    xcb_flush(c.get());
    // The manager forgets the probe before the tests list any windows.
    wait_until([&] {
        auto clients = property_32(c.get(), root, "_NET_CLIENT_LIST");
        return std::find(clients.begin(), clients.end(), probe) == clients.end();
    });
    return managed;
}

}  // namespace

// posix_spawnp looks argv[0] up on PATH and the child inherits the current environment, including
// DISPLAY; the c_str pointers stay valid because argv outlives the spawn.
pid_t start_background(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // Noted only after a successful spawn, so the fatal-signal handler can end it; end_process
    // forgets it.
    note_started_process(pid);
    return pid;
}

void end_process(pid_t pid) {
    // Zero or negative pids are refused because kill would then reach a process group or every
    // process.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // waitpid with WNOHANG returns the pid once the child has ended and been reaped; it reaps only
    // children of this process.
    bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5.0);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // Forgotten only after the child is reaped, so the handler never kills a pid that might be
    // reused.
    forget_started_process(pid);
}

XSession::XSession(XSessionOptions options) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of Xvfb except through the dup2 onto fd 3.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
    // For example 1920 and 1080 give "1920x1080x24", screen 0 at depth 24.
    std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    std::string fd_text = std::to_string(kDisplayFd);
    const char* argv[] = {"Xvfb",         "-displayfd", fd_text.c_str(), "-screen", "0",
                          screen.c_str(), "-nolisten",  "tcp",           nullptr};
    pid_t xvfb = 0;
    int rc = ::posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(rc));
    }
    note_started_process(xvfb);
    started_.push_back(xvfb);

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartSeconds);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Polling in 100 ms steps lets the loop check the 60 s deadline.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // A constructor that throws gets no destructor call, so end() stops Xvfb here.
        end();
        throw std::runtime_error("Xvfb did not start");
    }
    // Xvfb writes, for example, "1\n", which gives ":1".
    display_ = ":" + number.substr(0, number.find('\n'));
    // Set before openbox and xcompmgr start, so they inherit DISPLAY; it is restored when
    // display_env_ goes.
    display_env_ = std::make_unique<ScopedEnv>("DISPLAY", display_);

    if (options.window_manager) {
        // The window manager reads the system's settings, never a test HOME's.
        started_.push_back(
            start_background({"openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"}));
        if (!window_manager_ready(kStartSeconds)) {
            end();
            throw std::runtime_error("openbox did not start");
        }
    }
    if (options.compositor) {
        started_.push_back(start_background({"xcompmgr"}));
        // _NET_WM_CM_S0 is the EWMH compositing-manager selection of screen 0, owned once xcompmgr
        // runs.
        if (!wait_until([] { return has_selection_owner("_NET_WM_CM_S0"); }, kStartSeconds)) {
            end();
            throw std::runtime_error("xcompmgr did not start");
        }
    }
}

XSession::~XSession() { end(); }

// Reverse order ends the compositor and the window manager before their X server; clearing
// started_ makes a second call do nothing.
void XSession::end() {
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) end_process(*it);
    started_.clear();
    display_env_.reset();
}

std::vector<uint32_t> root_property_32(const std::string& name) {
    xcb_window_t root = 0;
    Connection c = connect_display(&root);
    if (!c) return {};
    return property_32(c.get(), root, name);
}

std::vector<uint32_t> window_property_32(uint32_t window, const std::string& name) {
    Connection c = connect_display(nullptr);
    if (!c) return {};
    return property_32(c.get(), window, name);
}

std::vector<std::string> atom_names(const std::vector<uint32_t>& atoms) {
    std::vector<std::string> names;
    Connection c = connect_display(nullptr);
    if (!c) return names;
    for (uint32_t a : atoms) {
        auto* reply = xcb_get_atom_name_reply(c.get(), xcb_get_atom_name(c.get(), a), nullptr);
        if (reply) names.emplace_back(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        std::free(reply);
    }
    return names;
}

uint32_t active_window() {
    auto value = root_property_32("_NET_ACTIVE_WINDOW");
    return value.empty() ? 0 : value.front();
}

// Rectangles are relative to the window; a failed request gives an empty list.
std::vector<XRect> input_shape(uint32_t window) {
    std::vector<XRect> rects;
    Connection c = connect_display(nullptr);
    if (!c) return rects;
    auto* reply = xcb_shape_get_rectangles_reply(
        c.get(), xcb_shape_get_rectangles(c.get(), window, XCB_SHAPE_SK_INPUT), nullptr);
    if (reply) {
        xcb_rectangle_t* list = xcb_shape_get_rectangles_rectangles(reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
            rects.push_back(XRect{list[i].x, list[i].y, list[i].width, list[i].height});
    }
    std::free(reply);
    return rects;
}

// Without a window manager there is no client list, so the root's direct children are searched;
// the first window whose first _NET_WM_PID value matches wins.
uint32_t client_window_of(pid_t pid) {
    xcb_window_t root = 0;
    Connection c = connect_display(&root);
    if (!c) return 0;
    std::vector<uint32_t> clients = property_32(c.get(), root, "_NET_CLIENT_LIST");
    if (clients.empty()) {
        auto* tree = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), root), nullptr);
        if (tree) {
            xcb_window_t* children = xcb_query_tree_children(tree);
            clients.assign(children, children + xcb_query_tree_children_length(tree));
        }
        std::free(tree);
    }
    for (uint32_t window : clients) {
        auto owner = property_32(c.get(), window, "_NET_WM_PID");
        if (!owner.empty() && owner.front() == static_cast<uint32_t>(pid)) return window;
    }
    return 0;
}

}  // namespace tarnwick::testing

namespace tarnwick::testing {

// Translating the window's (0,0) to the root gives the client area's position even when a manager
// reparents it into a frame; if either reply is missing, as for a destroyed window, there is no
// area.
std::optional<XRect> window_area(uint32_t window) {
    xcb_window_t root = 0;
    Connection c = connect_display(&root);
    if (!c) return std::nullopt;
    auto* geometry = xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr);
    auto* origin = xcb_translate_coordinates_reply(
        c.get(), xcb_translate_coordinates(c.get(), window, root, 0, 0), nullptr);
    std::optional<XRect> area;
    if (geometry && origin) area = XRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    std::free(geometry);
    std::free(origin);
    return area;
}

// XCB_MAP_STATE_VIEWABLE means the window and every ancestor are mapped.
bool window_viewable(uint32_t window) {
    Connection c = connect_display(nullptr);
    if (!c) return false;
    auto* attributes =
        xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr);
    bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

struct XWindowWatch::State {
    Connection connection;
    // Zero means the shape extension is absent, so no event is taken for a shape event.
    uint8_t shape_event = 0;
    Counts counts;
    // The geometry last seen: real configure events give the position in the
    // parent (the frame), synthetic ones from the window manager in the root.
    XRect in_parent{};
    XRect in_root{};
};

namespace {
bool same_rect(const XRect& a, const XRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
}  // namespace

// The event mask set here belongs to this connection only, so other clients' selections on the
// window stay as they were.
XWindowWatch::XWindowWatch(uint32_t window) : state_(std::make_unique<State>()) {
    state_->connection = connect_display(nullptr);
    xcb_connection_t* c = state_->connection.get();
    if (!c) return;
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (shape && shape->present) {
        state_->shape_event = shape->first_event + XCB_SHAPE_NOTIFY;
        xcb_shape_select_input(c, window, 1);
    }
    // The starting geometry is recorded so a first configure event that repeats it is not counted
    // as a move or resize.
    if (auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
        state_->in_parent = XRect{geometry->x, geometry->y, geometry->width, geometry->height};
        std::free(geometry);
    }
    if (auto area = window_area(window)) state_->in_root = *area;
    // The selection is in place once the server answered a request after it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

XWindowWatch::~XWindowWatch() = default;

XWindowWatch::Counts XWindowWatch::counts() {
    xcb_connection_t* c = state_->connection.get();
    if (!c) return state_->counts;
    // The round trip makes every event the server sent before it reach the queue, which is then
    // drained without blocking.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY) ++state_->counts.maps;
        if (type == XCB_UNMAP_NOTIFY) ++state_->counts.unmaps;
        if (type == XCB_CONFIGURE_NOTIFY) {
            ++state_->counts.configures;
            auto* notify = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            XRect seen{notify->x, notify->y, notify->width, notify->height};
            // Synthetic events carry root coordinates and real ones parent coordinates, so each is
            // compared with the last of its own kind; a restack that repeats {100,50,1280,720}
            // adds a configure but no move.
            XRect& last = (event->response_type & 0x80) != 0 ? state_->in_root : state_->in_parent;
            if (!same_rect(seen, last)) ++state_->counts.moves_or_resizes;
            last = seen;
        }
        // The nonzero check matters because errors arrive with type 0 and would otherwise be
        // counted as shape events.
        if (state_->shape_event != 0 && type == state_->shape_event) {
            auto* notify = reinterpret_cast<xcb_shape_notify_event_t*>(event);
            if (notify->shape_kind == XCB_SHAPE_SK_INPUT) ++state_->counts.shapes;
        }
        std::free(event);
    }
    return state_->counts;
}

}  // namespace tarnwick::testing
