// The headless backend: windows are plain records, commands arrive as JSON
// lines on standard input, and answers, events, channel messages and window,
// tray and menu changes leave as JSON lines on the channel that
// TARNWICK_HEADLESS_OUT names (a file path, or "fd:N" for an inherited
// descriptor). Standard output and standard error stay the program's own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/console.hpp"
#include "base/threads.hpp"
#include "shell/core.hpp"

namespace tarnwick::shell {

namespace {

struct HeadlessState {
    int out_fd = -1;  // -1 in test mode: nothing is written
    std::mutex out_mutex;
    std::atomic<bool> input_closed{false};
    std::atomic<int> outstanding{0};  // requests read but not yet answered
    std::mutex tray_mutex;
    std::optional<TraySpec> tray;
};

HeadlessState& state_of(AppCore& core) { return *static_cast<HeadlessState*>(core.backend.get()); }

void write_out(AppCore& core, const Json& line) {
    if (!core.backend) return;
    HeadlessState& state = state_of(core);
    if (state.out_fd < 0) return;
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    std::lock_guard lock(state.out_mutex);
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(state.out_fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

Json entries_json(const std::vector<MenuEntry>& entries) {
    Json list = Json::array();
    for (const auto& entry : entries) {
        if (entry.separator)
            list.push_back(Json{{"separator", true}});
        else
            list.push_back(Json{{"id", entry.id}, {"text", entry.text}, {"enabled", entry.enabled}});
    }
    return list;
}

const char* op_name(WindowOp op) {
    switch (op) {
        case WindowOp::Show: return "show";
        case WindowOp::Hide: return "hide";
        case WindowOp::SetFocus: return "set_focus";
        case WindowOp::Unminimize: return "unminimize";
        case WindowOp::Close: return "close";
        case WindowOp::SetSize: return "set_size";
        case WindowOp::SetPosition: return "set_position";
        case WindowOp::SetAlwaysOnTop: return "set_always_on_top";
        case WindowOp::SetAllWorkspaces: return "set_visible_on_all_workspaces";
        case WindowOp::SetDecorations: return "set_decorations";
        case WindowOp::SetIgnoreCursorEvents: return "set_ignore_cursor_events";
        case WindowOp::StartDragging: return "start_dragging";
    }
    return "";
}

Result<void> headless_create_window(AppCore& core, const std::string& label) {
    write_out(core, Json{{"window", label}, {"change", "create"}});
    return success();
}

Result<void> headless_apply(AppCore& core, const std::string& label, const WindowChange& change) {
    Json line{{"window", label}, {"change", op_name(change.op)}};
    switch (change.op) {
        case WindowOp::SetSize: line["size"] = {change.size.width, change.size.height}; break;
        case WindowOp::SetPosition: line["position"] = {change.position.x, change.position.y}; break;
        case WindowOp::SetAlwaysOnTop:
        case WindowOp::SetAllWorkspaces:
        case WindowOp::SetDecorations:
        case WindowOp::SetIgnoreCursorEvents: line["value"] = change.flag; break;
        default: break;
    }
    write_out(core, line);
    return success();
}

void headless_deliver(AppCore& core, PageMessage message) {
    Json line = std::move(message.message);
    if (!message.target.empty()) line["window"] = message.target;
    write_out(core, line);
}

void headless_wake(AppCore& core) { wake_loop(core); }

Result<void> headless_build_tray(AppCore& core, TraySpec spec) {
    write_out(core, Json{{"tray", Json{{"tooltip", spec.tooltip},
                                       {"menu", entries_json(spec.menu)},
                                       {"menu_on_left_click", spec.menu_on_left_click},
                                       {"icon", spec.icon.has_value()}}}});
    if (core.backend) {
        std::lock_guard lock(state_of(core).tray_mutex);
        state_of(core).tray = std::move(spec);
    }
    return success();
}

Result<void> headless_popup_menu(AppCore& core, const std::string& label, const std::vector<MenuEntry>& entries) {
    write_out(core, Json{{"popup_menu", label}, {"entries", entries_json(entries)}});
    return success();
}

void headless_quit(AppCore& core, int) { wake_loop(core); }

const BackendOps kHeadlessOps = {
    "headless",
    false,
    headless_create_window,
    headless_apply,
    headless_deliver,
    headless_wake,
    headless_build_tray,
    headless_popup_menu,
    headless_quit,
};

std::optional<TrayEvent> parse_tray_event(const Json& line) {
    static const std::pair<std::string_view, TrayEvent::Kind> kinds[] = {
        {"click", TrayEvent::Kind::Click}, {"double_click", TrayEvent::Kind::DoubleClick},
        {"enter", TrayEvent::Kind::Enter}, {"move", TrayEvent::Kind::Move},
        {"leave", TrayEvent::Kind::Leave},
    };
    TrayEvent event;
    std::string kind = line.value("tray", "");
    bool known = false;
    for (const auto& [name, value] : kinds) {
        if (name == kind) {
            event.kind = value;
            known = true;
        }
    }
    if (!known) return std::nullopt;
    std::string button = line.value("button", "left");
    event.button = button == "right" ? MouseButton::Right : button == "middle" ? MouseButton::Middle : MouseButton::Left;
    event.button_state = line.value("state", "up") == "down" ? MouseButtonState::Down : MouseButtonState::Up;
    return event;
}

std::optional<WindowEvent> parse_window_event(const Json& line) {
    static const std::pair<std::string_view, WindowEvent::Kind> kinds[] = {
        {"focused", WindowEvent::Kind::Focused}, {"moved", WindowEvent::Kind::Moved},
        {"resized", WindowEvent::Kind::Resized}, {"close_requested", WindowEvent::Kind::CloseRequested},
        {"destroyed", WindowEvent::Kind::Destroyed},
    };
    std::string kind = line.value("window_event", "");
    for (const auto& [name, value] : kinds) {
        if (name == kind) return WindowEvent{value, line.value("focused", false)};
    }
    return std::nullopt;
}

// One input line, on the main thread.
void handle_line(const AppHandle& app, const std::string& text) {
    AppCore& core = *app.core;
    HeadlessState& state = state_of(core);
    Json line = Json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
        write_out(core, Json{{"input_error", "not a JSON object"}, {"line", text}});
        return;
    }
    if (line.contains("cmd")) {
        Json id = line.value("id", Json());
        std::string window = line.value("window", "main");
        Json args = line.contains("args") ? line["args"] : Json::object();
        bool bytes = line.value("bytes", false);
        state.outstanding++;
        std::weak_ptr<AppCore> weak = app.core;
        handle_page_request(app, window, line["cmd"].is_string() ? line["cmd"].get<std::string>() : "", std::move(args),
                            bytes, [weak, id](bool ok, Json value) {
                                auto core = weak.lock();
                                if (!core) return;
                                write_out(*core, ok ? Json{{"id", id}, {"ok", std::move(value)}}
                                                    : Json{{"id", id}, {"error", std::move(value)}});
                                state_of(*core).outstanding--;
                                wake_loop(*core);
                            });
        return;
    }
    if (line.contains("menu")) {
        if (core.builder.on_menu_event) core.builder.on_menu_event(app, line.value("menu", ""));
        return;
    }
    if (line.contains("tray")) {
        auto event = parse_tray_event(line);
        if (!event) {
            write_out(core, Json{{"input_error", "unknown tray event"}, {"line", text}});
            return;
        }
        std::function<void(const AppHandle&, const TrayEvent&)> handler;
        {
            std::lock_guard lock(state.tray_mutex);
            if (state.tray) handler = state.tray->on_event;
        }
        if (handler) handler(app, *event);
        return;
    }
    if (line.contains("window_event")) {
        auto event = parse_window_event(line);
        std::string label = line.value("window", "main");
        if (!event || !get_window(app, label)) {
            write_out(core, Json{{"input_error", "unknown window event or window"}, {"line", text}});
            return;
        }
        if (event->kind == WindowEvent::Kind::Focused) {
            std::lock_guard lock(core.windows_mutex);
            core.windows[label].focused = event->focused;
        }
        if (core.builder.on_window_event) core.builder.on_window_event(WindowHandle{app, label}, *event);
        return;
    }
    write_out(core, Json{{"input_error", "unknown line kind"}, {"line", text}});
}

// Reads standard input on its own thread and posts each line to the loop.
void read_input(std::weak_ptr<AppCore> weak) {
    std::string pending;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        auto core = weak.lock();
        if (!core) return;
        AppHandle app{core};
        if (n <= 0) {
            (void)post_to_main(app, [core]() { state_of(*core).input_closed = true; });
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string text = pending.substr(start, end - start);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (text.empty()) continue;
            (void)post_to_main(app, [app, text]() { handle_line(app, text); });
        }
        pending.erase(0, start);
    }
}

Result<int> open_output() {
    const char* name = std::getenv("TARNWICK_HEADLESS_OUT");
    if (name == nullptr || *name == '\0')
        return make_error("TARNWICK_SHELL=headless needs TARNWICK_HEADLESS_OUT (a file path, or fd:N)");
    std::string_view text(name);
    if (text.starts_with("fd:")) {
        char* end = nullptr;
        long fd = std::strtol(name + 3, &end, 10);
        if (end == name + 3 || *end != '\0' || fd < 0 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0)
            return make_error(std::string("TARNWICK_HEADLESS_OUT names no open descriptor: ") + name);
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
    int fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return make_error(std::string("cannot open TARNWICK_HEADLESS_OUT ") + name + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

const BackendOps& headless_ops() { return kHeadlessOps; }

std::shared_ptr<void> make_test_backend_state() { return std::make_shared<HeadlessState>(); }

Result<int> run_headless(Builder builder, Context context) {
    int fd = TRY(open_output());
    auto core = make_core(std::move(builder), std::move(context), &kHeadlessOps, CoreMode::Running);
    auto state = std::make_shared<HeadlessState>();
    state->out_fd = fd;
    core->backend = state;
    set_main_thread();
    core->loop_running = true;
    AppHandle app{core};

    TRY(create_configured_windows(*core));
    TRY(run_setup(app));
    write_out(*core, Json{{"ready", true}});
    TRY(spawn_detached([weak = std::weak_ptr<AppCore>(core)] { read_input(weak); }));

    int code = 0;
    for (;;) {
        drain_main_tasks(*core);
        std::unique_lock lock(core->tasks_mutex);
        {
            std::lock_guard exit_lock(core->exit_mutex);
            if (core->exit_code) {
                code = *core->exit_code;
                break;
            }
        }
        // Standard input closed and every request answered: nothing can
        // arrive any more, so the loop ends as after an exit with status 0.
        if (state->input_closed && state->outstanding == 0 && core->tasks.empty()) break;
        if (core->tasks.empty()) core->tasks_ready.wait(lock);
    }
    {
        std::lock_guard lock(core->tasks_mutex);
        core->loop_gone = true;
        core->tasks.clear();
    }
    core->loop_running = false;
    write_out(*core, Json{{"exit", code}});
    return code;
}

}  // namespace tarnwick::shell
