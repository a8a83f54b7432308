/*
 * Keeps the backend-neutral state of a running shell: window records in a label-keyed map under
 * windows_mutex, a main-thread task queue under tasks_mutex, the exit code, and event delivery to
 * pages. Window changes and backend queries go through run_on_main, which runs the work inline on
 * the main thread or when the backend allows any thread, and otherwise posts a task and blocks on
 * its future. After a backend call succeeds, change_window mirrors the change in the record, so
 * readers such as is_visible only take the lock and never call the backend. exit_cleanup sets
 * loop_gone, after which posting, emitting and requesting exit fail with "the event loop is gone".
 * In test mode deliver_to_pages records events instead of handing them to the backend.
 */
#include "shell/core.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>

#include "base/console.hpp"

namespace tarnwick::shell {

namespace {

// Default-constructed, this id names no thread, so until set_main_thread runs, on_main_thread is
// false on every thread.
std::mutex main_thread_mutex;
std::thread::id main_thread_id;

Error window_missing(std::string_view label) { return make_error("window not found: " + std::string(label)); }

// Changes a window through the backend, then mirrors the change in its record.
Result<void> change_window(const WindowHandle& window, WindowChange change) {
    AppCore& core = *window.app.core;
    {
        std::lock_guard lock(core.windows_mutex);
        // The lock is released before the backend runs, as BackendOps requires, and taken again
        // afterwards to update the record.
        if (!core.windows.count(window.label)) return window_missing(window.label);
    }
    std::string label = window.label;
    TRY(run_on_main(core, [&core, label, change]() { return core.ops->apply(core, label, change); }));
    std::lock_guard lock(core.windows_mutex);
    auto it = core.windows.find(label);
    // A window closed while the backend ran has no record left; the change is then not mirrored
    // and the call still succeeds.
    if (it == core.windows.end()) return success();
    WindowRecord& record = it->second;
    switch (change.op) {
        case WindowOp::Show:
            record.visible = true;
            break;
        case WindowOp::Hide:
            record.visible = false;
            break;
        case WindowOp::SetFocus:
            record.focused = true;
            break;
        case WindowOp::Unminimize:
            record.minimized = false;
            break;
        case WindowOp::Close:
            // Erasing the record makes get_window and every reader report the window missing from
            // here on.
            core.windows.erase(it);
            break;
        case WindowOp::SetPosition:
            record.position = change.position;
            break;
        case WindowOp::SetAlwaysOnTop:
            record.always_on_top = change.flag;
            break;
        case WindowOp::SetAllWorkspaces:
            record.all_workspaces = change.flag;
            break;
        case WindowOp::SetDecorations:
            record.decorations = change.flag;
            break;
        case WindowOp::SetIgnoreCursorEvents:
            record.ignore_cursor_events = change.flag;
            break;
        case WindowOp::SetWindowType:
            record.type = change.type;
            break;
        case WindowOp::SetAcceptsFocus:
            record.accepts_focus = change.flag;
            break;
        case WindowOp::SetSkipTaskbar:
            record.skip_taskbar = change.flag;
            break;
        case WindowOp::SetCursor:
            record.cursor = change.cursor;
            break;
        case WindowOp::StartDragging:
        case WindowOp::Raise:
        case WindowOp::Center:
            break;  // the backend keeps the record of a move itself
        case WindowOp::SetSize:
            // The record holds the size the platform reports, which the
            // backend writes: a size merely asked for may never come (the
            // window manager or a later request can undo it), and a check
            // that read it back would take the window for resized.
            break;
    }
    return success();
}

// read runs while windows_mutex is held, so it must not take that lock itself; the value is copied
// out before the lock is released.
template <typename T, typename Read>
Result<T> read_window(const WindowHandle& window, Read read) {
    AppCore& core = *window.app.core;
    std::lock_guard lock(core.windows_mutex);
    auto it = core.windows.find(window.label);
    if (it == core.windows.end()) return window_missing(window.label);
    return read(it->second);
}

// Only the flags and size the configuration names are copied; focus, minimized, position and scale
// keep the record's defaults.
WindowRecord record_from_config(const WindowConfig& config) {
    WindowRecord record;
    record.config = config;
    record.visible = false;  // shown once created, when the configuration asks for it
    record.always_on_top = config.always_on_top;
    record.all_workspaces = config.visible_on_all_workspaces;
    record.decorations = config.decorations;
    record.size = LogicalSize{config.width, config.height};
    return record;
}

// TARNWICK_READY_FD=N: one line "ready" on that inherited descriptor once the
// setup hook has run, so a test or benchmark outside can wait for it.
void notify_ready() {
    const char* name = std::getenv("TARNWICK_READY_FD");
    if (name == nullptr || *name == '\0') return;
    char* end = nullptr;
    long fd = std::strtol(name, &end, 10);
    // strtol alone cannot tell "0" from garbage, so the end pointer must reach the terminator: "3"
    // writes to descriptor 3, while "3x", "x" and anything above 2^20 are refused. A failed write
    // is ignored.
    if (*end != '\0' || fd < 0 || fd > 1 << 20) return;
    if (::write(static_cast<int>(fd), "ready\n", 6) < 0) return;
}

}  // namespace

// ---------------------------------------------------------------------------
// Threads and tasks

void wake_loop(AppCore& core) {
    // Taking the queue's lock first means a loop between its check and its
    // wait cannot miss this notification.
    { std::lock_guard lock(core.tasks_mutex); }
    core.tasks_ready.notify_all();
}

// A later call moves the main thread to the new caller.
void set_main_thread() {
    std::lock_guard lock(main_thread_mutex);
    main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
    std::lock_guard lock(main_thread_mutex);
    return main_thread_id == std::this_thread::get_id();
}

Result<void> post_to_main(const AppHandle& app, std::function<void()> task) {
    AppCore& core = *app.core;
    {
        std::lock_guard lock(core.tasks_mutex);
        // The check and the push share tasks_mutex with exit_cleanup's clear, so a task is either
        // refused here or queued before the queue is cleared.
        if (core.loop_gone) return make_error("the event loop is gone");
        core.tasks.push_back(std::move(task));
    }
    wake_loop(core);
    // Both wakes are needed: wake_loop for a loop waiting on tasks_ready, and the backend's wake
    // for a loop that waits on its own events.
    core.ops->wake(core);
    return success();
}

size_t drain_main_tasks(AppCore& core) {
    size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(core.tasks_mutex);
            if (core.tasks.empty()) return ran;
            // The task is moved out and the lock released before it runs, so posters are not
            // blocked meanwhile; tasks that a task posts run in this same drain, since only an
            // empty queue ends the loop.
            task = std::move(core.tasks.front());
            core.tasks.pop_front();
        }
        // An exception derived from std::exception is logged and counted, and draining goes on;
        // any other exception leaves this function with the rest of the queue unrun.
        try {
            task();
        } catch (const std::exception& e) {
            console_err(std::string("main-thread task ended with an error: ") + e.what());
        }
        ++ran;
    }
}

Result<void> run_on_main(AppCore& core, std::function<Result<void>()> work) {
    // Posting from the main thread and then waiting would block the loop that must run the task,
    // so the work runs inline there.
    if (!core.ops->main_thread_only || on_main_thread()) return work();
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto future = done->get_future();
    // An aliasing shared_ptr with an empty owner points at the core without owning it, so this
    // handle keeps nothing alive.
    AppHandle handle{std::shared_ptr<AppCore>(std::shared_ptr<AppCore>{}, &core)};
    // The promise is shared between the task and this waiter; a task cleared unrun, or whose work
    // throws, destroys it unset, and future.get then throws the broken-promise future_error caught
    // below.
    TRY(post_to_main(handle, [done, work = std::move(work)]() { done->set_value(work()); }));
    try {
        return future.get();
    } catch (const std::future_error&) {
        return make_error("the event loop is gone");
    }
}

// ---------------------------------------------------------------------------
// The core

std::shared_ptr<AppCore> make_core(Builder builder, Context context, const BackendOps* ops, CoreMode mode) {
    auto core = std::make_shared<AppCore>();
    core->ops = ops;
    core->mode = mode;
    for (auto& [type, value] : builder.managed) core->managed.emplace(type, value);  // the first one wins
    // The managed state is copied out before builder is moved in, since the move leaves
    // builder.managed unspecified.
    core->builder = std::move(builder);
    core->context = std::move(context);
    return core;
}

Result<void> create_configured_windows(AppCore& core) {
    AppHandle app{std::shared_ptr<AppCore>(std::shared_ptr<AppCore>{}, &core)};
    // Windows are created in configuration order; the first failure stops the loop and leaves the
    // earlier windows created.
    for (const auto& config : core.context.windows) TRY(create_window(app, config));
    return success();
}

Result<void> run_setup(const AppHandle& app) {
    // Plug-in hooks run first, in registration order, with nothing read back; the builder's own
    // setup runs last, and notify_ready is reached only when it succeeds or is absent.
    for (const auto& plugin : app.core->builder.plugins) {
        if (plugin.on_setup) plugin.on_setup(app);
    }
    if (app.core->builder.setup) {
        auto result = app.core->builder.setup(app);
        if (!result.ok()) return make_error("Failed to setup app: " + result.error());
    }
    notify_ready();
    return success();
}

std::shared_ptr<void> managed_state(const AppHandle& app, std::type_index type) {
    auto it = app.core->managed.find(type);
    return it == app.core->managed.end() ? nullptr : it->second;
}

Backend backend_from_environment() {
    const char* value = std::getenv("TARNWICK_SHELL");
    // Any value other than exactly "headless", or none at all, selects GTK.
    return value != nullptr && std::string_view(value) == "headless" ? Backend::Headless : Backend::Gtk;
}

namespace {

Result<int> run_backend(Builder builder, Context context, Backend backend) {
    if (backend == Backend::Headless) return run_headless(std::move(builder), std::move(context));
    std::error_code ec;
    // If /proc/self/exe cannot be read, ec is set and the path is empty, so the module path
    // becomes the bare name and dlopen searches the library path instead.
    std::filesystem::path module =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / kGtkModuleName;
    // RTLD_NOW resolves every symbol at load, so a module missing one of the core's exports fails
    // here with dlerror's text rather than later.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return make_error(
            std::string("cannot load the desktop backend (set TARNWICK_SHELL=headless to run without "
                        "one): ") +
            (why ? why : module.string()));
    }
    auto entry = reinterpret_cast<GtkEntry>(::dlsym(handle, kGtkEntryName));
    if (entry == nullptr)
        return make_error("the desktop backend module has no entry " + std::string(kGtkEntryName));
    // The module stays loaded until the process ends.
    return entry(std::move(builder), std::move(context));
}

}  // namespace

Result<int> run(Builder builder, Context context, Backend backend) {
    auto code = run_backend(std::move(builder), std::move(context), backend);
    // Runs whatever the backend returned; when a restart was asked for it does not return, so code
    // is returned only otherwise.
    relaunch_if_requested();
    return code;
}

Result<void> request_exit(const AppHandle& app, int code) {
    AppCore& core = *app.core;
    // Only the first exit code asked for is kept; later requests just wake the loop again. In test
    // mode the backend's quit is skipped and the code is read back through requested_exit_code.
    if (core.loop_gone) return make_error("the event loop is gone");
    {
        std::lock_guard lock(core.exit_mutex);
        if (!core.exit_code) core.exit_code = code;
    }
    wake_loop(core);
    if (core.mode == CoreMode::Running) core.ops->quit(core, code);
    return success();
}

void exit_cleanup(const AppHandle& app) {
    AppCore& core = *app.core;
    // loop_gone is set before the queue is cleared, so posts are refused from here on; queued
    // tasks are dropped unrun, and the records go last.
    core.loop_gone = true;
    {
        std::lock_guard lock(core.tasks_mutex);
        core.tasks.clear();
    }
    std::lock_guard lock(core.windows_mutex);
    core.windows.clear();
}

// ---------------------------------------------------------------------------
// Windows

std::optional<WindowHandle> get_window(const AppHandle& app, std::string_view label) {
    std::lock_guard lock(app.core->windows_mutex);
    // The handle holds only the label: if the window closes later, calls through it answer "window
    // not found".
    if (!app.core->windows.count(std::string(label))) return std::nullopt;
    return WindowHandle{app, std::string(label)};
}

std::vector<std::string> window_labels(const AppHandle& app) {
    std::lock_guard lock(app.core->windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, record] : app.core->windows) labels.push_back(label);
    return labels;
}

Result<WindowHandle> create_window(const AppHandle& app, const WindowConfig& config) {
    AppCore& core = *app.core;
    if (config.label.empty()) return make_error("a window needs a label");
    {
        std::lock_guard lock(core.windows_mutex);
        if (core.windows.count(config.label))
            return make_error("a window with label " + config.label + " already exists");
        // The record is added before the backend runs, reserving the label so a second create with
        // it fails; if the backend fails, the record is erased again.
        core.windows.emplace(config.label, record_from_config(config));
    }
    std::string label = config.label;
    auto created = run_on_main(core, [&core, label]() { return core.ops->create_window(core, label); });
    if (!created.ok()) {
        std::lock_guard lock(core.windows_mutex);
        core.windows.erase(label);
        return std::move(created).take_error();
    }
    // visible becomes true only after the backend succeeded, replacing the false that
    // record_from_config set.
    if (config.visible) {
        std::lock_guard lock(core.windows_mutex);
        auto it = core.windows.find(label);
        if (it != core.windows.end()) it->second.visible = true;
    }
    return WindowHandle{app, label};
}

Result<bool> is_visible(const WindowHandle& w) {
    return read_window<bool>(w, [](const WindowRecord& r) { return r.visible; });
}
Result<bool> is_focused(const WindowHandle& w) {
    return read_window<bool>(w, [](const WindowRecord& r) { return r.focused; });
}
Result<bool> is_minimized(const WindowHandle& w) {
    return read_window<bool>(w, [](const WindowRecord& r) { return r.minimized; });
}
Result<LogicalSize> inner_size(const WindowHandle& w) {
    return read_window<LogicalSize>(w, [](const WindowRecord& r) { return r.size; });
}
Result<LogicalPosition> outer_position(const WindowHandle& w) {
    return read_window<LogicalPosition>(w, [](const WindowRecord& r) { return r.position; });
}
Result<double> scale_factor(const WindowHandle& w) {
    return read_window<double>(w, [](const WindowRecord& r) { return r.scale; });
}

Result<void> show(const WindowHandle& w) { return change_window(w, {WindowOp::Show}); }
Result<void> hide(const WindowHandle& w) { return change_window(w, {WindowOp::Hide}); }
Result<void> set_focus(const WindowHandle& w) { return change_window(w, {WindowOp::SetFocus}); }
Result<void> unminimize(const WindowHandle& w) { return change_window(w, {WindowOp::Unminimize}); }
Result<void> close(const WindowHandle& w) { return change_window(w, {WindowOp::Close}); }
Result<void> set_size(const WindowHandle& w, LogicalSize size) {
    // The braced list fills WindowChange in member order (op, flag, size, position), so the flag
    // is a placeholder here.
    return change_window(w, {WindowOp::SetSize, false, size, {}});
}
Result<void> set_position(const WindowHandle& w, LogicalPosition position) {
    return change_window(w, {WindowOp::SetPosition, false, {}, position});
}
Result<void> set_always_on_top(const WindowHandle& w, bool on) {
    return change_window(w, {WindowOp::SetAlwaysOnTop, on});
}
Result<void> set_visible_on_all_workspaces(const WindowHandle& w, bool all) {
    return change_window(w, {WindowOp::SetAllWorkspaces, all});
}
Result<void> set_decorations(const WindowHandle& w, bool decorations) {
    return change_window(w, {WindowOp::SetDecorations, decorations});
}
Result<void> set_ignore_cursor_events(const WindowHandle& w, bool ignore) {
    return change_window(w, {WindowOp::SetIgnoreCursorEvents, ignore});
}
Result<void> start_dragging(const WindowHandle& w) { return change_window(w, {WindowOp::StartDragging}); }
Result<void> set_window_type(const WindowHandle& w, WindowType type) {
    // type and cursor come after size and position in WindowChange, so these two setters assign
    // the member by name.
    WindowChange change{WindowOp::SetWindowType};
    change.type = type;
    return change_window(w, change);
}
Result<void> set_accepts_focus(const WindowHandle& w, bool accepts) {
    return change_window(w, {WindowOp::SetAcceptsFocus, accepts});
}
Result<void> set_skip_taskbar(const WindowHandle& w, bool skip) {
    return change_window(w, {WindowOp::SetSkipTaskbar, skip});
}
Result<void> raise_window(const WindowHandle& w) { return change_window(w, {WindowOp::Raise}); }
Result<void> center_window(const WindowHandle& w) { return change_window(w, {WindowOp::Center}); }
Result<void> set_cursor(const WindowHandle& w, CursorShape shape) {
    WindowChange change{WindowOp::SetCursor};
    change.cursor = shape;
    return change_window(w, change);
}

Result<std::vector<Monitor>> monitors(const AppHandle& app) {
    AppCore& core = *app.core;
    std::vector<Monitor> list;
    // list and monitor are captured by reference because run_on_main returns only once the task
    // has run or been destroyed.
    TRY(run_on_main(core, [&core, &list]() -> Result<void> {
        list = TRY(core.ops->monitors(core));
        return success();
    }));
    return list;
}

Result<std::optional<Monitor>> current_monitor(const WindowHandle& w) {
    AppCore& core = *w.app.core;
    // The window is checked first for the usual error; it may still close before the backend looks
    // for its monitor.
    if (!get_window(w.app, w.label)) return window_missing(w.label);
    std::string label = w.label;
    std::optional<Monitor> monitor;
    TRY(run_on_main(core, [&core, &monitor, label]() -> Result<void> {
        monitor = TRY(core.ops->current_monitor(core, label));
        return success();
    }));
    return monitor;
}

// ---------------------------------------------------------------------------
// Events and channels

void deliver_to_pages(AppCore& core, PageMessage message) {
    // Three shapes are recorded: event text written by emit's JsonText overload (parsed back for
    // its payload), a channel message named "channel:" plus the id's JSON (id 7 gives
    // "channel:7"), and an event built as a tree; anything else, such as an answer, is dropped.
    if (core.mode == CoreMode::Test) {
        if (!message.text.empty() && !message.event.empty()) {
            // Tests read the payload as a value; only they pay for reading it back.
            Json sent = Json::parse(message.text, nullptr, false);
            std::lock_guard lock(core.emitted_mutex);
            core.emitted.push_back(
                EmittedEvent{message.target, message.event, sent.value("payload", Json())});
        } else if (message.message.contains("channel")) {
            std::lock_guard lock(core.emitted_mutex);
            core.emitted.push_back(EmittedEvent{
                message.target, "channel:" + message.message["channel"].dump(), message.message["message"]});
        } else if (!message.event.empty()) {
            std::lock_guard lock(core.emitted_mutex);
            core.emitted.push_back(EmittedEvent{message.target, message.event, message.message["payload"]});
        }
        return;
    }
    core.ops->deliver(core, std::move(message));
}

Result<void> emit(const AppHandle& app, std::string_view event, const Json& payload) {
    if (app.core->loop_gone) return make_error("the event loop is gone");
    deliver_to_pages(*app.core,
                     PageMessage{"", Json{{"event", event}, {"payload", payload}}, std::string(event)});
    return success();
}

Result<void> emit(const AppHandle& app, std::string_view event, JsonText payload) {
    if (app.core->loop_gone) return make_error("the event loop is gone");
    // The message is written as text by event_json_text and the tree is left empty, so the backend
    // sends the text as is.
    deliver_to_pages(*app.core,
                     PageMessage{"", Json(), std::string(event), event_json_text(event, payload.text)});
    return success();
}

namespace {

void log_unsent(std::string_view event, const Result<void>& sent, std::string_view log_tag) {
    // A failed emit is logged only when a tag is given; with an empty tag the failure is dropped.
    if (!sent && !log_tag.empty())
        console_err("[" + std::string(log_tag) + "] Could not send \"" + std::string(event) +
                    "\": " + sent.error());
}

}  // namespace

void emit_best_effort(const AppHandle& app, std::string_view event, const Json& payload,
                      std::string_view log_tag) {
    log_unsent(event, emit(app, event, payload), log_tag);
}

void emit_best_effort(const AppHandle& app, std::string_view event, JsonText payload,
                      std::string_view log_tag) {
    log_unsent(event, emit(app, event, std::move(payload)), log_tag);
}

Result<void> emit_to(const AppHandle& app, std::string_view window_label, std::string_view event,
                     const Json& payload) {
    if (app.core->loop_gone) return make_error("the event loop is gone");
    // Unlike emit, which reaches every window, the target window must exist at the time of the
    // call.
    if (!get_window(app, window_label)) return window_missing(window_label);
    deliver_to_pages(*app.core,
                     PageMessage{std::string(window_label), Json{{"event", event}, {"payload", payload}},
                                 std::string(event)});
    return success();
}

bool window_listens(AppCore& core, const std::string& label, const std::string& event) {
    std::lock_guard lock(core.windows_mutex);
    auto it = core.windows.find(label);
    if (it == core.windows.end()) return false;
    auto found = it->second.listeners.find(event);
    // An event whose listener set has emptied counts as not listened to.
    return found != it->second.listeners.end() && !found->second.empty();
}

void reset_listeners(AppCore& core, const std::string& label) {
    std::lock_guard lock(core.windows_mutex);
    auto it = core.windows.find(label);
    if (it != core.windows.end()) it->second.listeners.clear();
}

Result<void> channel_send(const Channel& channel, const Json& message) {
    // A channel with no core fails like one whose loop is gone.
    if (!channel.app.core || channel.app.core->loop_gone) return make_error("the event loop is gone");
    deliver_to_pages(*channel.app.core, PageMessage{channel.window_label,
                                                    Json{{"channel", channel.id}, {"message", message}}, ""});
    return success();
}

std::optional<Channel> decode_channel(const AppHandle& app, std::string_view window_label,
                                      const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("__channel__");
    // The id must be a non-negative integer: {"__channel__":5} decodes, while -1, 5.5 or "5" give
    // nothing.
    if (it == value.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
    return Channel{app, std::string(window_label), it->get<uint64_t>()};
}

// ---------------------------------------------------------------------------
// Menus and tray

Result<void> build_tray(const AppHandle& app, TraySpec spec) {
    AppCore& core = *app.core;
    // The spec sits in a shared_ptr so the copyable lambda never copies it; the single run moves
    // it into build_tray.
    auto shared = std::make_shared<TraySpec>(std::move(spec));
    return run_on_main(core, [&core, shared]() { return core.ops->build_tray(core, std::move(*shared)); });
}

Result<void> set_clipboard_text(const AppHandle& app, std::string_view text) {
    AppCore& core = *app.core;
    std::string owned(text);
    return run_on_main(core, [&core, owned]() { return core.ops->set_clipboard_text(core, owned); });
}

Result<void> popup_menu(const WindowHandle& window, const std::vector<MenuEntry>& entries) {
    AppCore& core = *window.app.core;
    if (!get_window(window.app, window.label)) return window_missing(window.label);
    std::string label = window.label;
    return run_on_main(core,
                       [&core, label, entries]() { return core.ops->popup_menu(core, label, entries); });
}

// ---------------------------------------------------------------------------
// Responder

std::string answer_json_text(const Json& id, std::string_view json_text) {
    std::string text = "{\"id\":";
    // The id is written compactly with invalid UTF-8 replaced, so this dump does not throw;
    // json_text is pasted unchecked and must already be JSON. For id 7 and text [1,2] the result
    // is {"id":7,"ok":[1,2]}.
    text += id.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += ",\"ok\":";
    text += json_text;
    text += '}';
    return text;
}

std::string event_json_text(std::string_view event, std::string_view payload_text) {
    std::string text = "{\"event\":";
    // Dumping the name as a JSON string quotes and escapes it, so a quote inside the event name
    // becomes \" in the text.
    text += Json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
    text += ",\"payload\":";
    text += payload_text;
    text += '}';
    return text;
}

// Copies of a Responder share this state, so whichever copy answers first sets answered and later
// calls on any copy do nothing.
struct Responder::State {
    std::atomic<bool> answered{false};
    Send send;
    SendText send_text;
};

Responder::Responder(Send send, SendText send_text) : state_(std::make_shared<State>()) {
    state_->send = std::move(send);
    state_->send_text = std::move(send_text);
}

void Responder::resolve_json_text(std::string json_text) const {
    // exchange claims the answer before sending, so of racing calls exactly one sends. send_text
    // is preferred; otherwise text that is not JSON becomes a rejection instead of being dropped.
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->send_text) {
        state_->send_text(std::move(json_text));
        return;
    }
    if (!state_->send) return;
    Json value = Json::parse(json_text, nullptr, false);
    if (value.is_discarded())
        state_->send(false, Json("the answer is not JSON"));
    else
        state_->send(true, std::move(value));
}

void Responder::resolve(Json value) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->send) state_->send(true, std::move(value));
}

void Responder::reject(std::string message) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->send) state_->send(false, Json(std::move(message)));
}

// A Responder with no state reports unanswered.
bool Responder::answered() const { return state_ && state_->answered.load(); }

// ---------------------------------------------------------------------------
// Tests

AppHandle make_test_app(Builder builder, Context context) {
    auto core = make_core(std::move(builder), std::move(context), &headless_ops(), CoreMode::Test);
    core->backend = make_test_backend_state();
    // The calling thread becomes the main thread, so work started here runs inline, while work
    // posted from other threads waits until run_pending_main_tasks drains it.
    set_main_thread();
    core->loop_running = true;
    AppHandle app{core};
    auto created = create_configured_windows(*core);
    // A window that cannot be created is only logged; the test app is returned all the same.
    if (!created.ok()) console_err("test app: " + created.error());
    return app;
}

void set_headless_monitors(const AppHandle& app, std::vector<Monitor> monitors) {
    std::lock_guard lock(app.core->windows_mutex);
    // The monitor list shares windows_mutex instead of having a lock of its own.
    app.core->headless_monitors = std::move(monitors);
}

std::vector<EmittedEvent> take_emitted_events(const AppHandle& app) {
    std::lock_guard lock(app.core->emitted_mutex);
    // std::exchange hands back every recorded event and leaves the list empty, so each call sees
    // only events since the previous one.
    return std::exchange(app.core->emitted, {});
}

size_t run_pending_main_tasks(const AppHandle& app) { return drain_main_tasks(*app.core); }

std::optional<int> requested_exit_code(const AppHandle& app) {
    std::lock_guard lock(app.core->exit_mutex);
    return app.core->exit_code;
}

Result<void> allow_directory(const AppHandle& app, const std::filesystem::path& folder, bool recursive) {
    return scope_allow(app.core->asset_scope, folder, recursive);
}

std::optional<Icon> default_window_icon(const AppHandle& app) {
    return app.core->context.default_window_icon;
}

}  // namespace tarnwick::shell
