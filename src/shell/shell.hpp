// The desktop shell: windows with web views, named commands from the pages and
// named events to them, menus and a tray icon, the embedded-asset scheme and
// the asset protocol for local files. Nothing here knows about cards or games;
// the program registers its state, listeners, command handler and setup hook
// through a Builder and calls run().
//
// Two backends implement this one interface, chosen at start-up:
//   - GTK 3 + WebKitGTK (the product), the default when a display is present;
//   - headless (TARNWICK_SHELL=headless): windows are plain records, commands
//     arrive as JSON lines on standard input, answers and events leave as JSON
//     lines on the channel named by TARNWICK_HEADLESS_OUT (see README).
// Every function here may be called from any thread unless it says otherwise;
// window, menu and tray work is carried out on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::shell {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Static configuration (what generate_context hands to the shell)

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // a page of the embedded assets ("index.html") plus an optional "#hash"
    double width = 800;
    double height = 600;
    bool center = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool resizable = true;
    bool focus = true;
    bool accept_first_mouse = false;
    bool shadow = true;
    std::optional<std::string> parent;  // label of the parent window, if any
};

struct EmbeddedAsset {
    std::string_view path;         // begins with "/"
    std::string_view brotli_body;  // Brotli-compressed bytes
};

struct Icon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // created by the shell when the loop starts
    std::span<const EmbeddedAsset> assets;
    std::optional<Icon> default_window_icon;
    // Windows whose pages may use the bridge (the permission set's windows).
    std::vector<std::string> trusted_window_labels;
    // Content security policy added to every page of ours.
    std::string content_security_policy;
    // Named <meta> entries added to the head of every page of ours: how the
    // configuration tells the front end what it needs to know up front (the
    // addresses of the outside services), without a command.
    std::vector<std::pair<std::string, std::string>> page_meta;
};

// ---------------------------------------------------------------------------
// The running application

struct AppCore;  // owned by the backend

// The shell's cloneable reference to the running application.
struct AppHandle {
    std::shared_ptr<AppCore> core;
};

struct WindowHandle {
    AppHandle app;
    std::string label;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};
struct LogicalSize {
    double width = 0;
    double height = 0;
};

// What the window manager is told a window is: an ordinary application
// window, or a utility window that floats over another application's.
enum class WindowType { Normal, Utility };

enum class CursorShape { Arrow, PointingHand };

// A monitor in physical pixels of the whole desktop, with its work area (the
// part panels leave free) and its scale factor.
struct Monitor {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t work_x = 0;
    int32_t work_y = 0;
    uint32_t work_width = 0;
    uint32_t work_height = 0;
    double scale = 1.0;
};

// The static configuration's default window icon, when it has one (the tray
// icon shows it).
std::optional<Icon> default_window_icon(const AppHandle& app);

std::optional<WindowHandle> get_window(const AppHandle& app, std::string_view label);
std::vector<std::string> window_labels(const AppHandle& app);
Result<WindowHandle> create_window(const AppHandle& app, const WindowConfig& config);

Result<bool> is_visible(const WindowHandle& window);
Result<bool> is_focused(const WindowHandle& window);
Result<bool> is_minimized(const WindowHandle& window);
// A window hidden while a window manager managed it is shown, focused and
// raised once the manager has let it go (at most a second later): the
// manager then takes the new mapping with the settings asked for.
Result<void> show(const WindowHandle& window);
Result<void> hide(const WindowHandle& window);
Result<void> set_focus(const WindowHandle& window);
Result<void> unminimize(const WindowHandle& window);
Result<void> close(const WindowHandle& window);
Result<void> set_size(const WindowHandle& window, LogicalSize size);
Result<void> set_position(const WindowHandle& window, LogicalPosition position);
Result<LogicalSize> inner_size(const WindowHandle& window);
Result<LogicalPosition> outer_position(const WindowHandle& window);
Result<double> scale_factor(const WindowHandle& window);
Result<void> set_always_on_top(const WindowHandle& window, bool on_top);
Result<void> set_visible_on_all_workspaces(const WindowHandle& window, bool all);
Result<void> set_decorations(const WindowHandle& window, bool decorations);
Result<void> set_ignore_cursor_events(const WindowHandle& window, bool ignore);
// Moves the window with the pointer from the last button press on it.
Result<void> start_dragging(const WindowHandle& window);
// The window type and whether the window takes the focus when clicked or
// shown; a window manager reads both when the window is mapped, so callers
// hide the window before changing them.
Result<void> set_window_type(const WindowHandle& window, WindowType type);
Result<void> set_accepts_focus(const WindowHandle& window, bool accepts);
// Kept off the taskbar and the pager.
Result<void> set_skip_taskbar(const WindowHandle& window, bool skip);
// To the front of the stacking order without taking the focus.
Result<void> raise_window(const WindowHandle& window);
// Centred on the work area of its monitor.
Result<void> center_window(const WindowHandle& window);
// The pointer's shape while it is over the window.
Result<void> set_cursor(const WindowHandle& window, CursorShape shape);
// The monitor that holds the window (most of it), or none.
Result<std::optional<Monitor>> current_monitor(const WindowHandle& window);
// Every monitor of the display, in the platform's order.
Result<std::vector<Monitor>> monitors(const AppHandle& app);

// A value already written as compact JSON text, exactly as the shell would
// write it into a page message (see json::page_json_text): a command's answer
// (Responder::resolve_json_text) or an event's payload that the core wrote
// itself goes to the pages as it is, never built as a document tree.
struct JsonText {
    std::string text;
};

// Events: broadcast to every window, or to one window by label. Payloads are
// handed to the pages as data, never pasted into script.
Result<void> emit(const AppHandle& app, std::string_view event, const Json& payload);
Result<void> emit(const AppHandle& app, std::string_view event, JsonText payload);
Result<void> emit_to(const AppHandle& app, std::string_view window_label, std::string_view event,
                     const Json& payload);

// An event whose delivery nobody waits for: a page that cannot be told is no
// failure of the sender. With a `log_tag` ("CardData") a failure is logged as
// "[{log_tag}] Could not send \"{event}\": {reason}"; without one it is dropped.
void emit_best_effort(const AppHandle& app, std::string_view event, const Json& payload = nullptr,
                      std::string_view log_tag = {});
void emit_best_effort(const AppHandle& app, std::string_view event, JsonText payload,
                      std::string_view log_tag = {});

// Puts the text on the desktop's clipboard (the CLIPBOARD selection) and
// hands it to a clipboard manager, when one runs, so the text stays after
// the program ends. The GTK backend does this on the main thread and waits
// for it; the headless backend has no clipboard and fails.
Result<void> set_clipboard_text(const AppHandle& app, std::string_view text);

// Runs the closure on the main thread, after the current handler returns.
// Fails only when the loop is gone.
Result<void> post_to_main(const AppHandle& app, std::function<void()> task);
bool on_main_thread();

// Asks the event loop to end with this code; fails when the loop is gone.
Result<void> request_exit(const AppHandle& app, int code);
// The shell's exit clean-up, for when request_exit could not be delivered.
void exit_cleanup(const AppHandle& app);

// Restart. The new program image keeps the process id, so a child process
// that ends when its parent goes away would outlive the restart: whoever
// starts such a child registers a hook that ends it. Hooks run in the order
// they were added, once, just before the new image replaces this one.
void add_restart_hook(std::function<void()> hook);

// Relaunches the program from `executable` with the same command-line
// arguments; never returns. On the main thread it runs the exit clean-up and
// relaunches at once. From any other thread it marks the coming exit as a
// restart, asks the event loop to exit and keeps the calling thread waiting:
// run() relaunches once the loop has ended. A relaunch that fails is printed
// and ends the process with status 1.
[[noreturn]] void restart(const AppHandle& app, const std::filesystem::path& executable);

// Opens a web, mail or telephone address in the system's default handler;
// any other scheme is refused with an error. TARNWICK_OPENER names a program
// that replaces the system handler (tests record the addresses with it).
Result<void> open_url(std::string_view url);

// The asset protocol's scope: allows a folder (and, unless recursive, only the
// regular files directly inside it). A path that cannot form a pattern fails.
Result<void> allow_directory(const AppHandle& app, const std::filesystem::path& folder, bool recursive);
// The address under which a page loads a local file through the asset protocol.
std::string convert_file_src(const std::filesystem::path& file);

// ---------------------------------------------------------------------------
// Managed state, keyed by type; each type is registered once before run().

std::shared_ptr<void> managed_state(const AppHandle& app, std::type_index type);

template <typename T>
std::shared_ptr<T> state(const AppHandle& app) {
    return std::static_pointer_cast<T>(managed_state(app, std::type_index(typeid(T))));
}

// ---------------------------------------------------------------------------
// Menus and tray

struct MenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool separator = false;
    bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
};

struct TraySpec {
    std::vector<MenuEntry> menu;
    bool menu_on_left_click = false;
    std::string tooltip;
    std::optional<Icon> icon;
    std::function<void(const AppHandle&, const TrayEvent&)> on_event;
};

// Builds the tray icon; it stays registered until exit. A missing tray host is
// not an error the program dies of: the icon simply does not show.
Result<void> build_tray(const AppHandle& app, TraySpec spec);
// Pops a new menu up over the window at the pointer. Clicks arrive through the
// Builder's menu listener with the entry's id.
Result<void> popup_menu(const WindowHandle& window, const std::vector<MenuEntry>& entries);

// ---------------------------------------------------------------------------
// Commands from the pages

// Answers a request exactly once, from any thread; later answers are dropped.
// A backend may also take an answer already written as JSON text, which then
// goes to the page as it is; without that, the text is read back into a value.
class Responder {
public:
    using Send = std::function<void(bool ok, Json value)>;
    using SendText = std::function<void(std::string json_text)>;
    Responder() = default;
    explicit Responder(Send send, SendText send_text = {});
    void resolve(Json value) const;
    // Resolves with a value written as compact JSON text, exactly as the
    // shell would write the value (see json::page_json_text).
    void resolve_json_text(std::string json_text) const;
    void reject(std::string message) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A message channel argument (the page passes one for streaming commands).
struct Channel {
    AppHandle app;
    std::string window_label;
    uint64_t id = 0;
};
Result<void> channel_send(const Channel& channel, const Json& message);
// Reads a channel argument as the bridge encodes it ({"__channel__": id}).
std::optional<Channel> decode_channel(const AppHandle& app, std::string_view window_label, const Json& value);

// A member of a command's arguments kept as the JSON text the page wrote.
struct RawArgument {
    std::string key;
    std::string text;
};

struct CommandRequest {
    std::string name;
    // camelCase keys; the members short enough to build as a document tree
    // on the main thread (not a full collection's card list).
    Json args = Json::object();
    // Every member of the arguments as the page wrote it, long or short (a
    // request made in the program may have none). The command decoders read
    // records from this text with the record reader, so a record answers the
    // same whatever its length; a member missing from `args` is a long one.
    std::vector<RawArgument> raw_args;
    bool bytes_payload = false;  // the page sent raw bytes instead of an object
    std::string window_label;
    AppHandle app;
    Responder reply;
};

// ---------------------------------------------------------------------------
// Building and running

struct WindowEvent {
    enum class Kind { Focused, Moved, Resized, CloseRequested, Destroyed };
    Kind kind = Kind::Focused;
    bool focused = false;  // for Kind::Focused: gained (true) or lost (false)
};

struct Plugin {
    std::string name;
    std::function<void(const AppHandle&)> on_setup;  // may be empty
};

struct Builder {
    std::vector<Plugin> plugins;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> managed;
    std::function<void(const AppHandle&, const std::string& menu_item_id)> on_menu_event;
    std::function<void(const WindowHandle&, const WindowEvent&)> on_window_event;
    // Returns false when the name is not one of the program's commands; the
    // shell then answers "Command {} not found".
    std::function<bool(CommandRequest&)> on_command;
    // Optional. Where the backend reads requests on a thread of its own, it
    // hands each program command here first, on that thread: an answered
    // function is the step the main loop runs in place of on_command (the
    // command with its arguments already decoded); an empty one leaves the
    // request to on_command.
    std::function<std::function<void()>(CommandRequest&)> prepare_command;
    // The most bytes of argument text a command takes, or none for no limit.
    // A longer request is answered with an argument error before its
    // arguments are read, and, where the backend reads requests on a thread
    // of its own, before it reaches the main loop.
    std::function<std::optional<size_t>(std::string_view command)> argument_limit;
    // Called once on the main thread when the loop is ready, after the
    // configured windows exist. An error is fatal: "Failed to setup app: ".
    std::function<Result<void>(const AppHandle&)> setup;

    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        managed.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
        return *this;
    }
};

enum class Backend { Gtk, Headless };

// TARNWICK_SHELL=headless selects the headless backend; otherwise GTK.
Backend backend_from_environment();

// Runs the event loop on the calling (main) thread and returns its exit code.
// Fails when the backend cannot start (for example no display).
Result<int> run(Builder builder, Context context, Backend backend);

// ---------------------------------------------------------------------------
// Tests: an application core with the headless backend's window records whose
// events and main-thread tasks stay in memory, for driving the program's code
// without a running loop.

struct EmittedEvent {
    std::string target;  // empty for a broadcast
    std::string event;
    Json payload;
};

AppHandle make_test_app(Builder builder, Context context);
std::vector<EmittedEvent> take_emitted_events(const AppHandle& app);
// Runs queued main-thread tasks; answers how many ran.
size_t run_pending_main_tasks(const AppHandle& app);
std::optional<int> requested_exit_code(const AppHandle& app);
// The monitors the headless backend reports from now on.
void set_headless_monitors(const AppHandle& app, std::vector<Monitor> monitors);

}  // namespace tarnwick::shell
