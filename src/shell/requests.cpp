// Requests from the pages: the shell's allow-list, its own plug-in commands
// (events, read-only window queries, dragging, the link opener) and the hand-
// over of every other name to the program's command handler.
#include <simdjson.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "shell/core.hpp"

namespace tarnwick::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

using PluginHandler = void (*)(const AppHandle&, const std::string& window, const Json& args,
                               const Responder&);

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

void event_unlisten(const AppHandle& app, const std::string& window, const Json& args,
                    const Responder& reply) {
    std::string event = text_arg(args, "event");
    uint64_t id = 0;
    if (args.is_object() && args.contains("id") && args["id"].is_number_integer() &&
        args["id"].get<int64_t>() > 0)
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
void window_is_minimized(const AppHandle& app, const std::string& w, const Json& args,
                         const Responder& reply) {
    answer(reply, is_minimized(target_window(app, w, args)), [](bool v) { return Json(v); });
}
void window_inner_size(const AppHandle& app, const std::string& w, const Json& args, const Responder& reply) {
    answer(reply, inner_size(target_window(app, w, args)), [](LogicalSize s) {
        return Json{{"width", s.width}, {"height", s.height}};
    });
}
void window_outer_position(const AppHandle& app, const std::string& w, const Json& args,
                           const Responder& reply) {
    answer(reply, outer_position(target_window(app, w, args)), [](LogicalPosition p) {
        return Json{{"x", p.x}, {"y", p.y}};
    });
}
void window_scale_factor(const AppHandle& app, const std::string& w, const Json& args,
                         const Responder& reply) {
    answer(reply, scale_factor(target_window(app, w, args)), [](double v) { return Json(v); });
}
void window_label(const AppHandle&, const std::string& w, const Json&, const Responder& reply) {
    reply.resolve(w);
}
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

namespace od = simdjson::ondemand;

Error malformed_request() { return make_error("not a request message"); }

// A value that cannot be read: one the program does not take (nested too
// deeply, a number out of range, a lone surrogate) is named; any other
// fault makes the message malformed.
Error unreadable(Error error) { return is_json_value_fault(error.message) ? error : malformed_request(); }

// The text of one value as it stands in the message. The on-demand parser
// steps over a container without reading its grammar; every value taken
// from here is read in full later, by the tree parser or the record reader.
Result<std::string_view> raw_value_text(od::value& value) {
    od::json_type type;
    if (value.type().get(type)) return malformed_request();
    std::string_view raw;
    simdjson::error_code ec = simdjson::SUCCESS;
    if (type == od::json_type::object) {
        od::object object;
        ec = value.get_object().get(object);
        if (!ec) ec = object.raw_json().get(raw);
    } else if (type == od::json_type::array) {
        od::array array;
        ec = value.get_array().get(array);
        if (!ec) ec = array.raw_json().get(raw);
    } else {
        raw = value.raw_json_token();
    }
    if (ec) return malformed_request();
    return raw;
}

// A short value as a tree, by the program's one parser for outside values.
Result<Json> small_value(od::value& value) {
    std::string_view raw = TRY(raw_value_text(value));
    // A member of the message sits inside the message's object.
    if (json::first_too_deep(raw, 1) != nullptr) return make_error(kJsonTooDeep);
    auto tree = parse_json_text(raw);
    if (!tree.ok()) return unreadable(std::move(tree).take_error());
    return tree;
}

// A long member's text is not built as a tree here; it is still checked in
// full, so a long member that cannot be read fails as a short one does.
Result<void> check_long_text(std::string_view raw) {
    thread_local simdjson::dom::parser validator;
    simdjson::dom::element ignored;
    if (!validator.parse(raw.data(), raw.size()).get(ignored)) return success();
    // The validator also refuses integers beyond 64 bits, which the tree
    // parser takes as it takes them short: the tree parser's own check,
    // which builds nothing, decides and names the fault.
    if (auto fault = json_text_fault(raw)) return unreadable(std::move(*fault));
    return success();
}

// A member's text, read by the same rules at every length: nested no deeper
// than the limit allows within the `levels_around` objects that hold it, and
// well-formed. A short one is answered as a tree; a long one is not built.
Result<std::optional<Json>> read_member_text(std::string_view raw, int levels_around) {
    if (json::first_too_deep(raw, levels_around) != nullptr) return make_error(kJsonTooDeep);
    if (raw.size() >= kTreeArgumentBytes) {
        TRY(check_long_text(raw));
        return std::optional<Json>();
    }
    auto tree = parse_json_text(raw);
    if (!tree.ok()) return unreadable(std::move(tree).take_error());
    return std::optional<Json>(std::move(tree).value());
}

// Forgets what an earlier member of the same name left: of a member given
// twice the last one counts, as it does in any object read as a tree.
void forget_argument(PageRequest& request, std::string_view key) {
    if (request.args.is_object()) request.args.erase(std::string(key));
    std::erase_if(request.raw_args, [key](const RawArgument& raw) { return raw.key == key; });
}

// The members of an argument object: each one's text as the page wrote it,
// and the short ones also as trees. Every member is read by the same rules
// whatever its length, so a command answers a short argument and a long one
// alike.
Result<void> split_members(std::string_view text, PageRequest& request) {
    simdjson::padded_string padded(text);
    thread_local od::parser parser;
    od::document doc;
    od::json_type type;
    if (parser.iterate(padded).get(doc) || doc.type().get(type)) return malformed_request();
    request.raw_args.clear();
    if (type != od::json_type::object) {
        // Arguments that are no object (null, 5, "s", a byte list) hold no
        // key: a command that takes arguments misses its first one. The
        // message's object stands around them.
        request.args = TRY(read_member_text(text, 1)).value_or(Json());
        return success();
    }
    od::object object;
    if (doc.get_object().get(object)) return malformed_request();
    request.args = Json::object();
    for (auto item : object) {
        od::field field;
        if (std::move(item).get(field)) return malformed_request();
        std::string_view key;
        if (field.unescaped_key().get(key)) return malformed_request();
        od::value member = field.value();
        std::string_view raw = TRY(raw_value_text(member));
        // The text stands inside the message's object and its arguments; a
        // member nested too deeply is refused as the tree parser would.
        constexpr int kLevelsAround = 2;
        std::optional<Json> tree = TRY(read_member_text(raw, kLevelsAround));
        forget_argument(request, key);
        if (tree) request.args[std::string(key)] = std::move(*tree);
        request.raw_args.push_back(RawArgument{std::string(key), std::string(raw)});
    }
    if (!json::expect_json_end(doc, text).ok()) return malformed_request();
    return success();
}

// Short arguments are split at once; long ones wait as text for
// split_arguments, so a request over its command's limit is refused unread.
Result<void> read_arguments(od::value& value, PageRequest& request) {
    std::string_view raw = TRY(raw_value_text(value));
    request.args_bytes = raw.size();
    request.args = Json::object();
    request.raw_args.clear();
    request.args_text.clear();
    if (raw.size() < kTreeArgumentBytes) return split_members(raw, request);
    request.args_text = std::string(raw);
    return success();
}

// The parser of whole messages. One per thread keeps its buffers between
// messages; the arguments inside a message have a parser of their own.
od::parser& message_parser() {
    thread_local od::parser parser;
    return parser;
}

Result<PageRequest> read_request_members(std::string_view text, RequestForm form) {
    simdjson::padded_string padded(text);
    od::document doc;
    if (message_parser().iterate(padded).get(doc)) return malformed_request();
    od::object object;
    if (doc.get_object().get(object)) return malformed_request();
    PageRequest request;
    const bool line = form == RequestForm::HeadlessLine;
    bool has_id = line;  // a line without an id is answered with a null id
    bool has_cmd = false;
    for (auto item : object) {
        od::field field;
        if (std::move(item).get(field)) return malformed_request();
        std::string_view key;
        if (field.unescaped_key().get(key)) return malformed_request();
        od::value value = field.value();
        if (key == "args") {
            TRY(read_arguments(value, request));
            continue;
        }
        if (line && key != "id" && key != "cmd" && key != "bytes" && key != "window") {
            // Another member of a line is stepped over; its text must still
            // be well-formed JSON within the nesting limit.
            std::string_view raw = TRY(raw_value_text(value));
            TRY(read_member_text(raw, 1));
            request.other_members.emplace_back(key);
            continue;
        }
        Json member = TRY(small_value(value));
        if (key == "id") {
            request.id = std::move(member);
            has_id = true;
        } else if (key == "cmd" && member.is_string()) {
            request.cmd = member.get<std::string>();
            has_cmd = true;
        } else if (key == "bytes" && member.is_boolean()) {
            request.bytes = member.get<bool>();
        } else if (key == "window" && member.is_string()) {
            request.window = member.get<std::string>();
        } else {
            return malformed_request();
        }
    }
    if (!json::expect_json_end(doc, text).ok() || !has_id || !has_cmd) return malformed_request();
    return request;
}

// A message refused as malformed may be well-formed JSON that holds a value
// the program does not take where no member's text shows it, as in a name:
// the tree parser's check of the whole text, which builds nothing, names it.
Error named_fault(std::string_view text, Error error) {
    if (error.message != malformed_request().message) return error;
    auto fault = json_text_fault(text);
    if (fault && is_json_value_fault(fault->message)) return std::move(*fault);
    return error;
}

}  // namespace

Result<PageRequest> read_page_request(std::string_view text, RequestForm form) {
    auto read = read_request_members(text, form);
    if (!read.ok()) return named_fault(text, std::move(read).take_error());
    return read;
}

Result<void> split_arguments(PageRequest& request) {
    if (request.args_text.empty()) return success();
    const std::string text = std::exchange(request.args_text, {});
    auto split = split_members(text, request);
    if (!split.ok()) return named_fault(text, std::move(split).take_error());
    return success();
}

std::optional<Json> read_request_id(std::string_view text) {
    simdjson::padded_string padded(text);
    od::document doc;
    od::object object;
    if (message_parser().iterate(padded).get(doc) || doc.get_object().get(object)) return std::nullopt;
    std::optional<Json> id;
    // The other members are stepped over unread; where the members can no
    // longer be told apart, an id read before counts.
    for (auto item : object) {
        od::field field;
        std::string_view key;
        if (std::move(item).get(field) || field.unescaped_key().get(key)) break;
        if (key != "id") continue;
        od::value value = field.value();
        auto member = small_value(value);
        // Of an id given twice the last one counts, readable or not.
        id = member.ok() ? std::optional<Json>(std::move(member).value()) : std::nullopt;
    }
    return id;
}

std::optional<std::string> argument_limit_refusal(const AppCore& core, std::string_view command,
                                                  size_t args_bytes) {
    if (!core.builder.argument_limit) return std::nullopt;
    std::optional<size_t> limit = core.builder.argument_limit(command);
    if (!limit || args_bytes <= *limit) return std::nullopt;
    return "invalid args for command `" + std::string(command) + "`: " + std::to_string(args_bytes) +
           " bytes of arguments, more than the " + std::to_string(*limit) + " it takes";
}

namespace {

// Hands a program command to the program's handler; "Command {} not found"
// when it declines.
void run_program_command(const AppHandle& app, CommandRequest& request) {
    bool handled = false;
    try {
        handled = app.core->builder.on_command && app.core->builder.on_command(request);
    } catch (const std::exception& e) {
        // A handler that throws still answers, so the page's promise settles.
        request.reply.reject(e.what());
        return;
    }
    if (!handled && !request.reply.answered()) request.reply.reject("Command " + request.name + " not found");
}

}  // namespace

std::function<void()> prepare_page_request(const AppHandle& app, const std::string& window_label,
                                           const std::string& command, Json args, bool bytes_payload,
                                           Responder::Send send, Responder::SendText send_text,
                                           std::vector<RawArgument> raw_args) {
    const auto& trusted = app.core->context.trusted_window_labels;
    const bool program_command = !std::string_view(command).starts_with(kPluginPrefix) &&
                                 std::find(trusted.begin(), trusted.end(), window_label) != trusted.end();
    if (!program_command) {
        auto shared = std::make_shared<std::tuple<Json, std::vector<RawArgument>>>(std::move(args),
                                                                                   std::move(raw_args));
        return [app, window_label, command, bytes_payload, send = std::move(send),
                send_text = std::move(send_text), shared]() mutable {
            handle_page_request(app, window_label, command, std::move(std::get<0>(*shared)), bytes_payload,
                                std::move(send), std::move(send_text), std::move(std::get<1>(*shared)));
        };
    }
    auto request = std::make_shared<CommandRequest>(
        CommandRequest{command, std::move(args), std::move(raw_args), bytes_payload, window_label, app,
                       Responder(std::move(send), std::move(send_text))});
    if (app.core->builder.prepare_command) {
        std::function<void()> step;
        try {
            step = app.core->builder.prepare_command(*request);
        } catch (const std::exception& e) {
            std::string failure = e.what();
            return [request, failure] { request->reply.reject(failure); };
        }
        if (step) return step;
    }
    return [app, request] { run_program_command(app, *request); };
}

void handle_page_request(const AppHandle& app, const std::string& window_label, const std::string& command,
                         Json args, bool bytes_payload, Responder::Send send, Responder::SendText send_text,
                         std::vector<RawArgument> raw_args) {
    Responder reply(std::move(send), std::move(send_text));
    const auto& trusted = app.core->context.trusted_window_labels;
    if (std::find(trusted.begin(), trusted.end(), window_label) == trusted.end()) {
        reply.reject("Command " + command + " not allowed for window " + window_label);
        return;
    }

    if (std::string_view(command).starts_with(kPluginPrefix)) {
        // The shell's own commands read their few arguments from the tree;
        // a long member is not in it yet.
        for (RawArgument& raw : raw_args) {
            if (!args.is_object() || args.contains(raw.key)) continue;
            auto value = parse_json_text(raw.text);
            if (!value.ok()) return reply.reject(value.error());
            args[raw.key] = std::move(value).value();
        }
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

    CommandRequest request{command, std::move(args), std::move(raw_args), bytes_payload, window_label, app,
                           reply};
    run_program_command(app, request);
}

}  // namespace tarnwick::shell
