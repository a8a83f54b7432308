// The backend-neutral heart of the shell: the application core that every
// AppHandle points at, the window records, the main-thread task queue, and the
// seam (a struct of function pointers) through which the headless and GTK
// backends do their part. Only files of src/shell include this header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_scope.hpp"
#include "shell/shell.hpp"

namespace tarnwick::shell {

// What the shell knows about one window. The headless backend keeps only this;
// the GTK backend keeps its widgets in `native` and refreshes the record.
struct WindowRecord {
    WindowConfig config;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool always_on_top = false;
    bool all_workspaces = false;
    bool decorations = true;
    bool ignore_cursor_events = false;
    WindowType type = WindowType::Normal;
    bool accepts_focus = true;
    bool skip_taskbar = false;
    CursorShape cursor = CursorShape::Arrow;
    LogicalSize size;
    LogicalPosition position;
    double scale = 1.0;
    void* native = nullptr;  // backend data, touched only on the main thread
    // Event listeners registered by the window's page: event name -> ids.
    std::map<std::string, std::set<uint64_t>> listeners;
};

enum class WindowOp {
    Show,
    Hide,
    SetFocus,
    Unminimize,
    Close,
    SetSize,
    SetPosition,
    SetAlwaysOnTop,
    SetAllWorkspaces,
    SetDecorations,
    SetIgnoreCursorEvents,
    StartDragging,
    SetWindowType,
    SetAcceptsFocus,
    SetSkipTaskbar,
    Raise,
    Center,
    SetCursor,
};

struct WindowChange {
    WindowOp op = WindowOp::Show;
    bool flag = false;
    LogicalSize size;
    LogicalPosition position;
    WindowType type = WindowType::Normal;
    CursorShape cursor = CursorShape::Arrow;
};

// A message from the core to the pages: an answer, an event or a channel
// message, already shaped as the bridge reads it.
struct PageMessage {
    std::string target;  // window label; empty for every window
    Json message;
    std::string event;  // set for events, so windows without listeners are skipped
    std::string text;   // the message already written as JSON text (answers and events the core wrote);
                        // `message` is then unused
    // Set for an answer whose value `text` holds: the backend writes the
    // answer message {"id":…,"ok":…} around it where it writes messages.
    std::optional<Json> answer_id;
};

struct BackendOps {
    const char* name;
    // True when window, menu and tray work must run on the main thread (GTK).
    bool main_thread_only;
    // Called on the main thread (or, when main_thread_only is false, under no
    // particular thread) with the core's window lock NOT held.
    Result<void> (*create_window)(AppCore& core, const std::string& label);
    Result<void> (*apply)(AppCore& core, const std::string& label, const WindowChange& change);
    // Any thread: hands a message to the pages.
    void (*deliver)(AppCore& core, PageMessage message);
    // Any thread: the main loop should drain the task queue soon.
    void (*wake)(AppCore& core);
    // Main thread.
    Result<void> (*build_tray)(AppCore& core, TraySpec spec);
    Result<void> (*popup_menu)(AppCore& core, const std::string& label,
                               const std::vector<MenuEntry>& entries);
    // Any thread: the loop ends with this code.
    void (*quit)(AppCore& core, int code);
    // Main thread (as create_window): the monitor that holds the window.
    Result<std::optional<Monitor>> (*current_monitor)(AppCore& core, const std::string& label);
    // Main thread: every monitor, in the platform's order.
    Result<std::vector<Monitor>> (*monitors)(AppCore& core);
    // Main thread.
    Result<void> (*set_clipboard_text)(AppCore& core, const std::string& text);
};

enum class CoreMode { Running, Test };

struct AppCore {
    Builder builder;
    Context context;
    const BackendOps* ops = nullptr;
    CoreMode mode = CoreMode::Running;

    std::map<std::type_index, std::shared_ptr<void>> managed;

    std::mutex windows_mutex;
    std::map<std::string, WindowRecord> windows;  // by label

    std::mutex tasks_mutex;
    std::condition_variable tasks_ready;
    std::deque<std::function<void()>> tasks;

    std::atomic<bool> loop_running{false};
    std::atomic<bool> loop_gone{false};
    std::mutex exit_mutex;
    std::optional<int> exit_code;

    AssetScope asset_scope;

    std::atomic<uint64_t> next_listener_id{1};

    // Test mode: what would have reached the pages.
    std::mutex emitted_mutex;
    std::vector<EmittedEvent> emitted;
    // The headless backend's monitors (none given: its one default monitor).
    std::optional<std::vector<Monitor>> headless_monitors;

    // Backend state (the GTK backend's application, the headless output).
    std::shared_ptr<void> backend;
};

// The thread that runs the loop (or made the test app).
void set_main_thread();

// Wakes a loop that waits for tasks or for its exit.
void wake_loop(AppCore& core);

// Runs `work` on the main thread and waits for its result; runs it at once
// when already there or when the backend needs no main thread.
Result<void> run_on_main(AppCore& core, std::function<Result<void>()> work);

// Drains the task queue on the calling thread; answers how many ran.
size_t drain_main_tasks(AppCore& core);

// Builds the core with window records for the configured windows.
std::shared_ptr<AppCore> make_core(Builder builder, Context context, const BackendOps* ops, CoreMode mode);

// Creates the configured windows through the backend and records them.
Result<void> create_configured_windows(AppCore& core);

// Runs the setup hook and the plug-ins' setup; the error is complete text.
Result<void> run_setup(const AppHandle& app);

// A member of the arguments this long or longer stays as text only: building
// it as a tree, writing it back and reading it again took most of a
// full-collection command's time on the main thread. Every member, short or
// long, also keeps its text (RawArgument), from which the commands read their
// records, so an argument answers the same at every length.
inline constexpr size_t kTreeArgumentBytes = 64 * 1024;

// A request message {"id":…,"cmd":…,"args":…,"bytes":…} as the bridge writes it.
struct PageRequest {
    Json id;
    std::string cmd;
    Json args = Json::object();         // the short members of the arguments
    std::vector<RawArgument> raw_args;  // every member's text
    bool bytes = false;
    std::optional<std::string> window;       // the headless input names the calling window
    size_t args_bytes = 0;                   // the length of the arguments' text
    std::string args_text;                   // long arguments not yet split
    std::vector<std::string> other_members;  // a headless line's members that are none of the above
};

// How a request message may be written: as the bridge writes it (an `id` and
// no other members), or as a headless input line (the `id` may be left out
// and other members are stepped over, their names kept).
enum class RequestForm { Bridge, HeadlessLine };

// Reads a request without building its long arguments as a tree (see
// kTreeArgumentBytes and split_arguments). Fails for anything but an object,
// a message without an `id` or whose `cmd` is not a string, and members of
// the wrong type ("not a request message"), and for text that cannot be
// read, a long member's too: malformed text is "not a request message", a
// value the program does not take is named (kJsonTooDeep,
// kJsonNumberOutOfRange, kJsonLoneSurrogate). Arguments that are no object
// hold no key. Of a member given twice the last one counts, in the message
// and in its arguments.
Result<PageRequest> read_page_request(std::string_view text, RequestForm form = RequestForm::Bridge);
// Splits long arguments into the tree of their short members and the text of
// every member; fails as read_page_request does when they cannot be read.
Result<void> split_arguments(PageRequest& request);

// The id of a message that read_page_request refused, so the refusal can be
// answered: the value of its `id` member, read as read_page_request reads
// it, stepping over the others unread. Nothing when the message is no
// object or its id cannot be read.
std::optional<Json> read_request_id(std::string_view text);

// The refusal of a request whose arguments pass the program's limit for the
// command, or nothing when the command takes them.
std::optional<std::string> argument_limit_refusal(const AppCore& core, std::string_view command,
                                                  size_t args_bytes);

// A request from a page (or from the headless input): checks the shell's
// allow-list, runs the shell's own plug-in commands, hands the rest to the
// program's command handler and answers "Command {} not found" when it
// declines. `send` receives the one answer, or `send_text` when the answer
// comes as JSON text and the backend takes it so.
void handle_page_request(const AppHandle& app, const std::string& window_label, const std::string& command,
                         Json args, bool bytes_payload, Responder::Send send,
                         Responder::SendText send_text = {}, std::vector<RawArgument> raw_args = {});

// The same in two steps, for a backend that reads requests on a thread of
// its own: checks and prepares the request on the calling thread (the
// program's prepare_command decodes a main-thread command's arguments there)
// and answers the step the main loop runs, which gives the one answer.
std::function<void()> prepare_page_request(const AppHandle& app, const std::string& window_label,
                                           const std::string& command, Json args, bool bytes_payload,
                                           Responder::Send send, Responder::SendText send_text = {},
                                           std::vector<RawArgument> raw_args = {});

// The answer message {"id":…,"ok":…} around a value already written as JSON
// text, byte for byte as the message built from the value would be written.
std::string answer_json_text(const Json& id, std::string_view json_text);

// The event message {"event":…,"payload":…} around a payload already written
// as JSON text, byte for byte as the message built from the value would be.
std::string event_json_text(std::string_view event, std::string_view payload_text);

// Delivers an answer, event or channel message (test mode records events).
void deliver_to_pages(AppCore& core, PageMessage message);

// True when the window's page asked for this event.
bool window_listens(AppCore& core, const std::string& label, const std::string& event);

// Forgets the listeners of a window whose page was reloaded or closed.
void reset_listeners(AppCore& core, const std::string& label);

// The shell's headless backend operations (also used by make_test_app).
const BackendOps& headless_ops();
// The headless backend's state for a test app: nothing is written anywhere.
std::shared_ptr<void> make_test_backend_state();

Result<int> run_headless(Builder builder, Context context);

// After the loop has ended: when restart() asked for that exit, relaunches the
// program and never returns; otherwise does nothing.
void relaunch_if_requested();

// The GTK backend lives in a module of its own (libtarnwick_gtk.so beside the
// executable), loaded only when it is chosen: a headless start then never
// pays for loading GTK and WebKit. The module finds the core's functions in
// the executable, which exports them.
inline constexpr const char* kGtkModuleName = "libtarnwick_gtk.so";
inline constexpr const char* kGtkEntryName = "tarnwick_run_gtk";
using GtkEntry = Result<int> (*)(Builder&& builder, Context&& context);

}  // namespace tarnwick::shell
