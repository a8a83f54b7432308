// The headless backend: windows are plain records, commands arrive as JSON
// lines on standard input, and answers, events, channel messages and window,
// tray and menu changes leave as JSON lines on the channel that
// TARNWICK_HEADLESS_OUT names (a file path, or "fd:N" for an inherited
// descriptor). Standard output and standard error stay the program's own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/console.hpp"
#include "base/threads.hpp"
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "shell/core.hpp"

namespace tarnwick::shell {

namespace {

// An input line longer than this is refused without being kept whole: its
// bytes are dropped up to its line end.
constexpr size_t kMaxInputLineBytes = 16 * 1024 * 1024;
constexpr const char* kInputLineTooLong = "line longer than 16 MiB";
// An input error shows this much of the line it refuses.
constexpr size_t kEchoedLineBytes = 1024;

struct HeadlessState {
    int out_fd = -1;  // -1 in test mode: nothing is written
    std::mutex out_mutex;
    std::atomic<bool> input_closed{false};
    std::atomic<int> outstanding{0};  // requests read but not yet answered
    std::mutex tray_mutex;
    std::optional<TraySpec> tray;
};

HeadlessState& state_of(AppCore& core) { return *static_cast<HeadlessState*>(core.backend.get()); }

// One line of output: the text of one JSON message.
void write_line(AppCore& core, std::string text) {
    if (!core.backend) return;
    HeadlessState& state = state_of(core);
    if (state.out_fd < 0) return;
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

void write_out(AppCore& core, const Json& line) {
    if (!core.backend || state_of(core).out_fd < 0) return;
    write_line(core, line.dump(-1, ' ', false, Json::error_handler_t::replace));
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

// The headless backend's one monitor: 1920 x 1080 at scale 1.
constexpr Monitor kHeadlessMonitor{0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0};

const char* op_name(WindowOp op) {
    switch (op) {
        case WindowOp::Show:
            return "show";
        case WindowOp::Hide:
            return "hide";
        case WindowOp::SetFocus:
            return "set_focus";
        case WindowOp::Unminimize:
            return "unminimize";
        case WindowOp::Close:
            return "close";
        case WindowOp::SetSize:
            return "set_size";
        case WindowOp::SetPosition:
            return "set_position";
        case WindowOp::SetAlwaysOnTop:
            return "set_always_on_top";
        case WindowOp::SetAllWorkspaces:
            return "set_visible_on_all_workspaces";
        case WindowOp::SetDecorations:
            return "set_decorations";
        case WindowOp::SetIgnoreCursorEvents:
            return "set_ignore_cursor_events";
        case WindowOp::StartDragging:
            return "start_dragging";
        case WindowOp::SetWindowType:
            return "set_window_type";
        case WindowOp::SetAcceptsFocus:
            return "set_accepts_focus";
        case WindowOp::SetSkipTaskbar:
            return "set_skip_taskbar";
        case WindowOp::Raise:
            return "raise";
        case WindowOp::Center:
            return "center";
        case WindowOp::SetCursor:
            return "set_cursor";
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
        case WindowOp::SetSize: {
            line["size"] = {change.size.width, change.size.height};
            // Without a display the size asked for is the size there is.
            std::lock_guard lock(core.windows_mutex);
            auto it = core.windows.find(label);
            if (it != core.windows.end()) it->second.size = change.size;
            break;
        }
        case WindowOp::SetPosition:
            line["position"] = {change.position.x, change.position.y};
            break;
        case WindowOp::SetAlwaysOnTop:
        case WindowOp::SetAllWorkspaces:
        case WindowOp::SetDecorations:
        case WindowOp::SetIgnoreCursorEvents:
        case WindowOp::SetAcceptsFocus:
        case WindowOp::SetSkipTaskbar:
            line["value"] = change.flag;
            break;
        case WindowOp::SetWindowType:
            line["value"] = change.type == WindowType::Utility ? "utility" : "normal";
            break;
        case WindowOp::SetCursor:
            line["value"] = change.cursor == CursorShape::PointingHand ? "pointer" : "default";
            break;
        case WindowOp::Center: {
            // Centred on the one monitor the headless backend has.
            std::lock_guard lock(core.windows_mutex);
            auto it = core.windows.find(label);
            if (it != core.windows.end()) {
                WindowRecord& record = it->second;
                record.position = LogicalPosition{(kHeadlessMonitor.work_width - record.size.width) / 2,
                                                  (kHeadlessMonitor.work_height - record.size.height) / 2};
                line["position"] = {record.position.x, record.position.y};
            }
            break;
        }
        default:
            break;
    }
    write_out(core, line);
    return success();
}

Result<std::vector<Monitor>> headless_monitors(AppCore& core) {
    std::lock_guard lock(core.windows_mutex);
    return core.headless_monitors.value_or(std::vector<Monitor>{kHeadlessMonitor});
}

Result<std::optional<Monitor>> headless_current_monitor(AppCore&, const std::string&) {
    return std::optional<Monitor>(kHeadlessMonitor);
}

// A message written as text gets its window as the last member, where the
// value written from a tree has it.
void headless_deliver(AppCore& core, PageMessage message) {
    if (!message.text.empty()) {
        if (!message.target.empty()) {
            message.text.pop_back();
            message.text += ",\"window\":";
            message.text += Json(message.target).dump(-1, ' ', false, Json::error_handler_t::replace);
            message.text += '}';
        }
        write_line(core, std::move(message.text));
        return;
    }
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

Result<void> headless_popup_menu(AppCore& core, const std::string& label,
                                 const std::vector<MenuEntry>& entries) {
    write_out(core, Json{{"popup_menu", label}, {"entries", entries_json(entries)}});
    return success();
}

void headless_quit(AppCore& core, int) { wake_loop(core); }

Result<void> headless_set_clipboard_text(AppCore&, const std::string&) {
    return make_error("no clipboard without a display");
}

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
    headless_current_monitor,
    headless_monitors,
    headless_set_clipboard_text,
};

// The first bytes of a refused line, cut where a character begins.
std::string echo_of(std::string_view line) {
    if (line.size() <= kEchoedLineBytes) return std::string(line);
    size_t cut = kEchoedLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return std::string(line.substr(0, cut));
}

void report_input_error(AppCore& core, std::string_view problem, std::string_view line) {
    write_out(core, Json{{"input_error", problem}, {"line", echo_of(line)}});
}

void answer_error(AppCore& core, const Json& id, std::string_view problem) {
    write_out(core, Json{{"id", id}, {"error", problem}});
}

// A line that cannot be carried out: answered under its id when the id can
// be read, so whoever waits for that answer gets it; otherwise an input error.
void refuse_line(AppCore& core, std::string_view text, std::string_view problem) {
    if (auto id = read_request_id(text))
        answer_error(core, *id, problem);
    else
        report_input_error(core, problem, text);
}

struct MemberType {
    const char* key;
    Json::value_t type;
    const char* expected;
};

// The members an input line may carry with a fixed type; `id` and `args`
// take any value.
constexpr MemberType kMemberTypes[] = {
    {"cmd", Json::value_t::string, "a string"},       {"window", Json::value_t::string, "a string"},
    {"bytes", Json::value_t::boolean, "a boolean"},   {"menu", Json::value_t::string, "a string"},
    {"tray", Json::value_t::string, "a string"},      {"button", Json::value_t::string, "a string"},
    {"state", Json::value_t::string, "a string"},     {"window_event", Json::value_t::string, "a string"},
    {"focused", Json::value_t::boolean, "a boolean"},
};

// The first member of the wrong type, as "`key`: invalid type: ...".
std::optional<std::string> wrongly_typed_member(const Json& line) {
    for (const MemberType& member : kMemberTypes) {
        auto found = line.find(member.key);
        if (found == line.end() || found->type() == member.type) continue;
        return "`" + std::string(member.key) + "`: " + invalid_type(*found, member.expected).message;
    }
    return std::nullopt;
}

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
    event.button = button == "right"    ? MouseButton::Right
                   : button == "middle" ? MouseButton::Middle
                                        : MouseButton::Left;
    event.button_state = line.value("state", "up") == "down" ? MouseButtonState::Down : MouseButtonState::Up;
    return event;
}

std::optional<WindowEvent> parse_window_event(const Json& line) {
    static const std::pair<std::string_view, WindowEvent::Kind> kinds[] = {
        {"focused", WindowEvent::Kind::Focused},     {"moved", WindowEvent::Kind::Moved},
        {"resized", WindowEvent::Kind::Resized},     {"close_requested", WindowEvent::Kind::CloseRequested},
        {"destroyed", WindowEvent::Kind::Destroyed},
    };
    std::string kind = line.value("window_event", "");
    for (const auto& [name, value] : kinds) {
        if (name == kind) return WindowEvent{value, line.value("focused", false)};
    }
    return std::nullopt;
}

// A command line's request, prepared on the calling thread (a main-thread
// command's arguments are decoded there): answers the step the main loop
// runs, which answers it once.
std::function<void()> prepare_command_line(const AppHandle& app, PageRequest request) {
    AppCore& core = *app.core;
    state_of(core).outstanding++;
    std::weak_ptr<AppCore> weak = app.core;
    Json id = request.id;
    return prepare_page_request(
        app, request.window.value_or("main"), request.cmd, std::move(request.args), request.bytes,
        [weak, id](bool ok, Json value) {
            auto core = weak.lock();
            if (!core) return;
            write_out(*core, ok ? Json{{"id", id}, {"ok", std::move(value)}}
                                : Json{{"id", id}, {"error", std::move(value)}});
            state_of(*core).outstanding--;
            wake_loop(*core);
        },
        [weak, id](std::string json_text) {
            auto core = weak.lock();
            if (!core) return;
            write_line(*core, answer_json_text(id, json_text));
            state_of(*core).outstanding--;
            wake_loop(*core);
        },
        std::move(request.raw_args));
}

// One input line, on the main thread. Every line gets exactly one answer
// (a command, or any line whose id can be read) or one input error, or, for
// a menu, tray or window event that was taken, nothing.
void handle_line(const AppHandle& app, const std::string& text) {
    AppCore& core = *app.core;
    HeadlessState& state = state_of(core);
    auto parsed = parse_json_text(text);
    if (!parsed.ok() || !parsed->is_object()) {
        // JSON that holds a value the program does not take is told as such.
        const bool named = !parsed.ok() && is_json_value_fault(parsed.error());
        refuse_line(core, text, named ? parsed.error() : "not a JSON object");
        return;
    }
    const Json& line = *parsed;
    if (auto wrong = wrongly_typed_member(line)) {
        refuse_line(core, text, *wrong);
        return;
    }
    if (line.contains("cmd")) {
        // The tree only vouched for the line; the command is read as on the
        // input thread, so its arguments answer the same at every length.
        auto read = read_page_request(text, RequestForm::HeadlessLine);
        if (read.ok()) {
            // The limit counts the text of the arguments, whatever else the line carries.
            if (auto refusal = argument_limit_refusal(core, read->cmd, read->args_bytes))
                return answer_error(core, read->id, *refusal);
            if (auto split = split_arguments(*read); !split.ok()) read = std::move(split).take_error();
        }
        if (!read.ok()) {
            refuse_line(core, text, read.error());
            return;
        }
        prepare_command_line(app, std::move(read).value())();
        return;
    }
    if (line.contains("menu")) {
        if (core.builder.on_menu_event) core.builder.on_menu_event(app, line.value("menu", ""));
        return;
    }
    if (line.contains("tray")) {
        auto event = parse_tray_event(line);
        if (!event) {
            refuse_line(core, text, "unknown tray event");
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
            refuse_line(core, text, "unknown window event or window");
            return;
        }
        if (event->kind == WindowEvent::Kind::Focused) {
            std::lock_guard lock(core.windows_mutex);
            core.windows[label].focused = event->focused;
        }
        if (core.builder.on_window_event) core.builder.on_window_event(WindowHandle{app, label}, *event);
        return;
    }
    refuse_line(core, text, "unknown line kind");
}

// A command line is read on the input thread, so the main loop never parses
// its arguments, and one over its command's limit is refused there, before
// it reaches the main loop. Answers true when it took the line; any other
// line (a menu, tray or window event, or one the main loop must refuse with
// an input error) goes to the main loop as it is.
bool take_command(const AppHandle& app, const std::string& text) {
    auto read = read_page_request(text, RequestForm::HeadlessLine);
    if (!read.ok()) return false;
    PageRequest request = std::move(read).value();
    // A member the line may carry with a fixed type is checked on the main
    // loop, which names its type in the input error.
    for (const std::string& key : request.other_members) {
        for (const MemberType& member : kMemberTypes)
            if (key == member.key) return false;
    }
    if (auto refusal = argument_limit_refusal(*app.core, request.cmd, request.args_bytes)) {
        // Answered from the main loop, after the lines before it.
        (void)post_to_main(app, [core = app.core, id = std::move(request.id), refusal = std::move(*refusal)] {
            answer_error(*core, id, refusal);
        });
        return true;
    }
    // A malformed or too deeply nested long member: the main loop names the
    // fault.
    if (!split_arguments(request).ok()) return false;
    (void)post_to_main(app, prepare_command_line(app, std::move(request)));
    return true;
}

// A line as it leaves the reader, on the main thread.
void take_line(const AppHandle& app, const std::string& text) {
    try {
        handle_line(app, text);
    } catch (const std::exception& e) {
        // Nothing above throws for any input; should something, the line
        // still gets its one answer or input error.
        refuse_line(*app.core, text, e.what());
    }
}

// Reads standard input on its own thread and posts each line to the loop.
// Each byte is looked at once: a line end is searched for only in the bytes
// just read, and a line over the cap is reported at once and its remaining
// bytes dropped as they arrive, never kept.
void read_input(std::weak_ptr<AppCore> weak) {
    std::string pending;    // the line so far
    bool too_long = false;  // the current line passed the cap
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
        const char* data = buffer;
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            const auto* end = static_cast<const char*>(std::memchr(data, '\n', left));
            const size_t part = end != nullptr ? static_cast<size_t>(end - data) : left;
            if (!too_long && pending.size() + part > kMaxInputLineBytes) {
                too_long = true;
                pending.append(data, std::min(part, kEchoedLineBytes));
                (void)post_to_main(app, [core, echo = echo_of(pending)]() {
                    report_input_error(*core, kInputLineTooLong, echo);
                });
                std::string().swap(pending);
            } else if (!too_long) {
                pending.append(data, part);
            }
            if (end == nullptr) break;
            if (!too_long) {
                if (!pending.empty() && pending.back() == '\r') pending.pop_back();
                if (!pending.empty() && !take_command(app, pending))
                    (void)post_to_main(app, [app, text = std::move(pending)]() { take_line(app, text); });
            }
            pending.clear();
            too_long = false;
            data = end + 1;
            left -= part + 1;
        }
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
    if (fd < 0)
        return make_error(std::string("cannot open TARNWICK_HEADLESS_OUT ") + name + ": " +
                          std::strerror(errno));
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
