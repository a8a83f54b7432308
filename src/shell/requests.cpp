// Requests from the pages: the shell's allow-list, its own plug-in commands
// (events, read-only window queries, dragging, the link opener) and the hand-
// over of every other name to the program's command handler.
#include <algorithm>
#include <exception>

#include "shell/core.hpp"

namespace tarnwick::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

using PluginHandler = void (*)(const AppHandle&, const std::string& window, const Json& args, const Responder&);

struct PluginCommand {
    std::string_view name;
    PluginHandler handler;  // null: a known shell command the pages may not call
};

std::string text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The window a query is about: the one named by "label", or the caller.
WindowHandle target_window(const AppHandle& app, const std::string& caller, const Json& args) {
    std::string label = text_arg(args, "label");
    return WindowHandle{app, label.empty() ? caller : label};
}

template <typename T, typename Convert>
void answer(const Responder& reply, Result<T> result, Convert convert) {
    if (result.ok())
        reply.resolve(convert(result.value()));
    else
        reply.reject(result.error());
}

// Commands that answer null on success.
void answer(const Responder& reply, Result<void> result) {
    if (result.ok())
        reply.resolve(nullptr);
    else
        reply.reject(result.error());
}

void event_listen(const AppHandle& app, const std::string& window, const Json& args, const Responder& reply) {
    std::string event = text_arg(args, "event");
    if (event.empty()) return reply.reject("event name is missing");
    uint64_t id = app.core->next_listener_id++;
    {
        std::lock_guard lock(app.core->windows_mutex);
        auto it = app.core->windows.find(window);
        if (it == app.core->windows.end()) return reply.reject("window not found: " + window);
        it->second.listeners[event].insert(id);
    }
    reply.resolve(id);
}

void event_unlisten(const AppHandle& app, const std::string& window, const Json& args, const Responder& reply) {
    std::string event = text_arg(args, "event");
    uint64_t id = 0;
    if (args.is_object() && args.contains("id") && args["id"].is_number_integer() && args["id"].get<int64_t>() > 0)
        id = args["id"].get<uint64_t>();
    {
        std::lock_guard lock(app.core->windows_mutex);
        auto it = app.core->windows.find(window);
        if (it != app.core->windows.end()) {
            auto found = it->second.listeners.find(event);
            if (found != it->second.listeners.end()) {
                found->second.erase(id);
                if (found->second.empty()) it->second.listeners.erase(found);
            }
        }
    }
    // Answered outside the lock: delivering the answer reads the windows.
    reply.resolve(nullptr);
}

void event_emit(const AppHandle& app, const std::string&, const Json& args, const Responder& reply) {
    std::string event = text_arg(args, "event");
    if (event.empty()) return reply.reject("event name is missing");
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    answer(reply, emit(app, event, payload));
}

void window_is_visible(const AppHandle& app, const std::string& w, const Json& args, const Responder& reply) {
    answer(reply, is_visible(target_window(app, w, args)), [](bool v) { return Json(v); });
}
void window_is_focused(const AppHandle& app, const std::string& w, const Json& args, const Responder& reply) {
    answer(reply, is_focused(target_window(app, w, args)), [](bool v) { return Json(v); });
}
void window_is_minimized(const AppHandle& app, const std::string& w, const Json& args, const Responder& reply) {
    answer(reply, is_minimized(target_window(app, w, args)), [](bool v) { return Json(v); });
}
void window_inner_size(const AppHandle& app, const std::string& w, const Json& args, const Responder& reply) {
    answer(reply, inner_size(target_window(app, w, args)),
           [](LogicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; });
}
void window_outer_position(const AppHandle& app, const std::string& w, const Json& args, const Responder& reply) {
    answer(reply, outer_position(target_window(app, w, args)),
           [](LogicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; });
}
void window_scale_factor(const AppHandle& app, const std::string& w, const Json& args, const Responder& reply) {
    answer(reply, scale_factor(target_window(app, w, args)), [](double v) { return Json(v); });
}
void window_label(const AppHandle&, const std::string& w, const Json&, const Responder& reply) { reply.resolve(w); }
void window_labels_query(const AppHandle& app, const std::string&, const Json&, const Responder& reply) {
    reply.resolve(window_labels(app));
}
void window_start_dragging(const AppHandle& app, const std::string& w, const Json&, const Responder& reply) {
    // Dragging moves only the calling window, never another one.
    answer(reply, start_dragging(WindowHandle{app, w}));
}
void opener_open_url(const AppHandle&, const std::string&, const Json& args, const Responder& reply) {
    answer(reply, open_url(text_arg(args, "url")));
}

// The pages' permission set: events, read-only window queries, dragging the
// own window and the link opener. The window-changing commands are known so
// that the refusal says why; every window change goes through the program's
// own commands.
constexpr PluginCommand kPluginCommands[] = {
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:window|label", window_label},
    {"plugin:window|labels", window_labels_query},
    {"plugin:window|is_visible", window_is_visible},
    {"plugin:window|is_focused", window_is_focused},
    {"plugin:window|is_minimized", window_is_minimized},
    {"plugin:window|inner_size", window_inner_size},
    {"plugin:window|outer_position", window_outer_position},
    {"plugin:window|scale_factor", window_scale_factor},
    {"plugin:window|start_dragging", window_start_dragging},
    {"plugin:opener|open_url", opener_open_url},
    {"plugin:window|create", nullptr},
    {"plugin:window|show", nullptr},
    {"plugin:window|hide", nullptr},
    {"plugin:window|close", nullptr},
    {"plugin:window|set_focus", nullptr},
    {"plugin:window|set_size", nullptr},
    {"plugin:window|set_position", nullptr},
    {"plugin:window|set_always_on_top", nullptr},
    {"plugin:window|set_visible_on_all_workspaces", nullptr},
    {"plugin:window|set_decorations", nullptr},
    {"plugin:window|set_ignore_cursor_events", nullptr},
    {"plugin:window|unminimize", nullptr},
};

}  // namespace

void handle_page_request(const AppHandle& app, const std::string& window_label, const std::string& command,
                         Json args, bool bytes_payload, Responder::Send send, Responder::SendText send_text) {
    Responder reply(std::move(send), std::move(send_text));
    const auto& trusted = app.core->context.trusted_window_labels;
    if (std::find(trusted.begin(), trusted.end(), window_label) == trusted.end()) {
        reply.reject("Command " + command + " not allowed for window " + window_label);
        return;
    }

    if (std::string_view(command).starts_with(kPluginPrefix)) {
        for (const auto& plugin : kPluginCommands) {
            if (plugin.name != command) continue;
            if (plugin.handler == nullptr) {
                reply.reject("Command " + command + " not allowed");
                return;
            }
            try {
                plugin.handler(app, window_label, args, reply);
            } catch (const std::exception& e) {
                reply.reject(e.what());
            }
            return;
        }
        reply.reject("Command " + command + " not found");
        return;
    }

    CommandRequest request{command, std::move(args), bytes_payload, window_label, app, reply};
    bool handled = false;
    try {
        handled = app.core->builder.on_command && app.core->builder.on_command(request);
    } catch (const std::exception& e) {
        // A handler that throws still answers, so the page's promise settles.
        reply.reject(e.what());
        return;
    }
    if (!handled && !reply.answered()) reply.reject("Command " + command + " not found");
}

}  // namespace tarnwick::shell
