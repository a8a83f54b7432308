// The GTK 3 + WebKitGTK backend: one GtkWindow with one WebKitWebView per
// window record, the "tarnwick" scheme serving the embedded front end, the
// "asset" scheme serving allowed local files, the bridge between the pages and
// the core, the navigation policy, menus and the Ayatana tray icon. Every GTK
// and WebKit call happens on the main thread; other threads reach it through
// the core's task queue.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/core.hpp"
#include "shell/gtk_requests.hpp"

namespace tarnwick::shell {

namespace {

constexpr const char* kScheme = "tarnwick";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kPageOrigin = "tarnwick://localhost/";
constexpr const char* kMessageHandler = "tarnwick";
// A request too long for a script message comes as the body of a POST here.
constexpr const char* kRequestPath = "/__request";

// The last button press on a window, kept until its button is released: a
// drag the page asks for meanwhile starts from it, as the window manager
// expects.
struct ButtonPress {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
};

struct NativeWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::optional<ButtonPress> last_press;
    // A move asked of the window manager that it has not confirmed yet.
    std::optional<std::pair<int, int>> pending_position;
    // The geometry the last configure event reported: a move or a resize is
    // told to the window-event handler when the next one differs, whether
    // the program or the user moved the window.
    std::optional<std::pair<int, int>> reported_position;
    std::optional<std::pair<int, int>> reported_size;
    // The size last asked for, which the window manager may not have given
    // yet: a window centred right after a resize is centred at that size.
    std::optional<LogicalSize> asked_size;
    // Hidden while a window manager managed it, and not yet withdrawn by the
    // manager: showing, focusing and raising wait (see begin_withdrawal).
    bool withdrawing = false;
    guint withdrawal_timeout = 0;
    std::vector<WindowChange> after_withdrawal;
};

struct GtkState {
    WebKitWebContext* context = nullptr;
    WebKitWebsiteDataManager* data_manager = nullptr;
    bool automation = false;
    int exit_code = 0;
    std::vector<AppIndicator*> trays;
    std::vector<std::unique_ptr<TraySpec>> tray_specs;
    std::string tray_icon_dir;
};

// The one running core; the loop lives on the main thread only once per
// process, so the scheme handlers and signal handlers find it here.
std::weak_ptr<AppCore> running_core;

GtkState& state_of(AppCore& core) { return *static_cast<GtkState*>(core.backend.get()); }

NativeWindow* native_of(AppCore& core, const std::string& label) {
    std::lock_guard lock(core.windows_mutex);
    auto it = core.windows.find(label);
    return it == core.windows.end() ? nullptr : static_cast<NativeWindow*>(it->second.native);
}

std::string label_of_view(AppCore& core, WebKitWebView* view) {
    std::lock_guard lock(core.windows_mutex);
    for (auto& [label, record] : core.windows) {
        auto* native = static_cast<NativeWindow*>(record.native);
        if (native != nullptr && native->view == view) return label;
    }
    return {};
}

bool is_our_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).starts_with(kPageOrigin);
}

// ---------------------------------------------------------------------------
// Schemes

void finish_with(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                 std::string body, const std::string& csp) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string html_attribute(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '"':
                escaped += "&quot;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

// Adds the content security policy to the page itself as well, so it holds
// whatever WebKit does with the headers of a custom scheme, and the
// configuration's named entries for the front end.
std::string with_head_meta(std::string html, const shell::Context& context) {
    size_t head = html.find("<head>");
    if (head == std::string::npos) return html;
    std::string meta;
    if (!context.content_security_policy.empty())
        meta += "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                html_attribute(context.content_security_policy) + "\">";
    for (const auto& [name, content] : context.page_meta)
        meta += "<meta name=\"" + html_attribute(name) + "\" content=\"" + html_attribute(content) + "\">";
    html.insert(head + 6, meta);
    return html;
}

void take_posted_request(WebKitURISchemeRequest* request, const std::shared_ptr<AppCore>& core);

void serve_page_asset(WebKitURISchemeRequest* request, gpointer) {
    auto core = running_core.lock();
    if (!core) {
        finish_with(request, 503, "text/plain", "shutting down", "");
        return;
    }
    std::string path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (path == kRequestPath) {
        take_posted_request(request, core);
        return;
    }
    if (path.empty() || path == "/") path = "/index.html";
    const EmbeddedAsset* asset = find_asset(core->context.assets, path);
    if (asset == nullptr) {
        finish_with(request, 404, "text/plain", "not found", core->context.content_security_policy);
        return;
    }
    auto body = decompress_asset(*asset);
    if (!body.ok()) {
        finish_with(request, 500, "text/plain", body.error(), core->context.content_security_policy);
        return;
    }
    std::string type(content_type_for(path));
    std::string text = std::move(body).value();
    if (type == "text/html") text = with_head_meta(std::move(text), core->context);
    finish_with(request, 200, type, std::move(text), core->context.content_security_policy);
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer) {
    auto core = running_core.lock();
    if (!core) {
        finish_with(request, 503, "text/plain", "shutting down", "");
        return;
    }
    // asset://localhost/<percent-encoded absolute path>
    std::string path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    auto decoded = percent_decode(path);
    if (!decoded.ok()) {
        finish_with(request, 400, "text/plain", decoded.error(), "");
        return;
    }
    auto file = scope_resolve(core->asset_scope, *decoded);
    if (!file.ok()) {
        finish_with(request, 403, "text/plain", file.error(), "");
        return;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
        finish_with(request, 404, "text/plain", "not found", "");
        return;
    }
    std::string body(contents, length);
    g_free(contents);
    finish_with(request, 200, std::string(content_type_for(file->string())), std::move(body), "");
}

// ---------------------------------------------------------------------------
// Pages to core and back: which page a request comes from and which pages
// a message goes to. The reading and writing is in gtk_requests.cpp.

void on_script_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer) {
    auto core = running_core.lock();
    if (!core) return;
    std::string label;
    WebKitWebView* view = nullptr;
    {
        std::lock_guard lock(core->windows_mutex);
        for (auto& [name, record] : core->windows) {
            auto* native = static_cast<NativeWindow*>(record.native);
            if (native != nullptr && native->content == content) {
                label = name;
                view = native->view;
            }
        }
    }
    // Only our own pages may use the bridge; a window that somehow shows
    // another page gets no answer at all.
    if (label.empty() || view == nullptr || !is_our_page(view)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    take_page_request(core, label, OwnedText(jsc_value_to_string(value), g_free));
}

// A long request, POSTed by the bridge to kRequestPath: its body is the
// message. Only our own pages may post; the body is taken over here and
// read on the request reader, as a script message is.
void take_posted_request(WebKitURISchemeRequest* request, const std::shared_ptr<AppCore>& core) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const std::string label = view != nullptr ? label_of_view(*core, view) : std::string();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (label.empty() || !is_our_page(view) || method == nullptr || std::string_view(method) != "POST" ||
        body == nullptr) {
        if (body != nullptr) g_object_unref(body);
        finish_with(request, 403, "text/plain", "refused", "");
        return;
    }
    // The body is read on the request reader too; it is queued there before
    // the page hears back, so a request the page sends after this one
    // reaches the reader after it.
    take_page_request_body(core, label, std::shared_ptr<GInputStream>(body, g_object_unref));
    finish_with(request, 204, "text/plain", "", "");
}

// On the main thread: hands a written script to the pages the message is
// for (only those that listen, for an event).
void hand_over(AppCore& core, const PageMessage& message, const std::string& script) {
    std::vector<WebKitWebView*> targets;
    {
        std::lock_guard lock(core.windows_mutex);
        for (auto& [label, record] : core.windows) {
            auto* native = static_cast<NativeWindow*>(record.native);
            if (native == nullptr || native->view == nullptr) continue;
            if (!message.target.empty() && message.target != label) continue;
            if (!message.event.empty()) {
                auto found = record.listeners.find(message.event);
                if (found == record.listeners.end() || found->second.empty()) continue;
            }
            targets.push_back(native->view);
        }
    }
    for (WebKitWebView* view : targets) {
        if (!is_our_page(view)) continue;
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

// Any thread: the message is written as script off the main thread, and the
// main loop only hands it over. Messages reach the pages in the order given.
void gtk_deliver(AppCore&, PageMessage message) {
    write_page_message(running_core, std::move(message), hand_over);
}

// ---------------------------------------------------------------------------
// Window signals

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // New windows are never opened; links meant for one go to the opener
        // through the bridge's click handler.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        bool ours = uri != nullptr && std::string_view(uri).starts_with(kPageOrigin);
        if (!ours) {
            console_err(std::string("[Shell] refused navigation to ") + (uri ? uri : "(none)"));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    (void)view;
    return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto core = running_core.lock();
    if (!core) return;
    std::string label = label_of_view(*core, view);
    if (!label.empty()) reset_listeners(*core, label);
}

void window_event(AppCore& core, const std::string& label, WindowEvent event) {
    if (!core.builder.on_window_event) return;
    AppHandle app{running_core.lock()};
    if (!app.core) return;
    core.builder.on_window_event(WindowHandle{app, label}, event);
}

// The window record's focus flag, then the Focused event: gained or lost.
void note_focus(gpointer data, bool focused) {
    auto core = running_core.lock();
    if (!core) return;
    std::string label(static_cast<const char*>(data));
    {
        std::lock_guard lock(core->windows_mutex);
        auto it = core->windows.find(label);
        if (it != core->windows.end()) it->second.focused = focused;
    }
    window_event(*core, label, WindowEvent{WindowEvent::Kind::Focused, focused});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    note_focus(data, true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    note_focus(data, false);
    return FALSE;
}

// The record's size is what X last reported for the window, in every map
// state: a hidden window's record follows the window manager letting it go
// and any resize done meanwhile, so a check that reads it sees the size the
// window will have when shown, not one merely asked for.
void record_hidden_size(const char* label, const GdkEventConfigure& event) {
    auto core = running_core.lock();
    if (!core) return;
    std::lock_guard lock(core->windows_mutex);
    auto it = core->windows.find(label);
    if (it == core->windows.end()) return;
    it->second.size = LogicalSize{static_cast<double>(event.width), static_cast<double>(event.height)};
    if (auto* native = static_cast<NativeWindow*>(it->second.native))
        native->reported_size = std::make_pair(event.width, event.height);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    // GTK shows a window that took a configure event while it was hidden at
    // the geometry that event reported, not at the size and place asked for
    // since. A hidden window's configure events (its window manager letting
    // it go) do not reach GTK: it comes back as asked. The record takes
    // their size all the same.
    if (!gtk_widget_get_mapped(widget)) {
        record_hidden_size(static_cast<const char*>(data), *event);
        return TRUE;
    }
    auto core = running_core.lock();
    if (!core) return FALSE;
    std::string label(static_cast<const char*>(data));
    bool moved = false, resized = false;
    {
        std::lock_guard lock(core->windows_mutex);
        auto it = core->windows.find(label);
        if (it == core->windows.end()) return FALSE;
        WindowRecord& record = it->second;
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        auto* native = static_cast<NativeWindow*>(record.native);
        if (native != nullptr) {
            const auto position = std::make_pair(x, y);
            const auto size = std::make_pair(event->width, event->height);
            if (native->pending_position == position) native->pending_position.reset();
            moved = native->reported_position && *native->reported_position != position;
            resized = native->reported_size && *native->reported_size != size;
            native->reported_position = position;
            native->reported_size = size;
        }
        record.position = LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
        record.size = LogicalSize{static_cast<double>(event->width), static_cast<double>(event->height)};
        record.scale = gtk_widget_get_scale_factor(widget);
    }
    if (moved) window_event(*core, label, WindowEvent{WindowEvent::Kind::Moved, false});
    if (resized) window_event(*core, label, WindowEvent{WindowEvent::Kind::Resized, false});
    return FALSE;
}

void set_visible_flag(const char* label, bool visible) {
    auto core = running_core.lock();
    if (!core) return;
    std::lock_guard lock(core->windows_mutex);
    auto it = core->windows.find(label);
    if (it != core->windows.end()) it->second.visible = visible;
}

// Runs before the web view handles the press, and lets it go on.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto core = running_core.lock();
    if (!core || event->type != GDK_BUTTON_PRESS) return FALSE;
    if (NativeWindow* native = native_of(*core, static_cast<const char*>(data)))
        native->last_press = ButtonPress{event->button, static_cast<gint>(event->x_root),
                                         static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

// A press whose button is up again can no longer start a drag: the page asks
// for the drag after the fact, and a tap is over by then.
gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto core = running_core.lock();
    if (!core) return FALSE;
    NativeWindow* native = native_of(*core, static_cast<const char*>(data));
    if (native && native->last_press && native->last_press->button == event->button)
        native->last_press.reset();
    return FALSE;
}

constexpr guint kFirstButton = 1;
constexpr guint kLastMaskedButton = 5;  // GDK has state masks for buttons 1 to 5

// Whether the X server says this button of the pointer is held now. The
// release event may still be on its way to us, so the server is asked.
bool button_held(GtkWidget* widget, GdkDevice* pointer, guint button) {
    if (button < kFirstButton || button > kLastMaskedButton) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr) return false;
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
    return (mask & (GDK_BUTTON1_MASK << (button - kFirstButton))) != 0;
}

// Where the release of release_in_page lies: far outside the page, on no
// element, and where no real pointer is. The bridge (bridge.js) drops every
// event of the page that comes from there, before any listener of the page.
constexpr gdouble kOffPagePosition = -32000;

// The window manager keeps the release that ends a move it runs. Untold, the
// web view would still count the button as held after the move and take the
// next press for a further button: a mousedown with no pointerdown, which
// starts no drag of a panel. So the view is told the button is up as the
// move begins, at kOffPagePosition: the page hears neither a release nor a
// click of the head it was pressed on.
void release_in_page(const NativeWindow& native, GdkDevice* pointer, guint button, guint32 time) {
    GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(native.view));
    if (view_window == nullptr || button < kFirstButton || button > kLastMaskedButton) return;
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(view_window));
    release->button.send_event = TRUE;
    release->button.time = time;
    release->button.x = kOffPagePosition;
    release->button.y = kOffPagePosition;
    release->button.x_root = kOffPagePosition;
    release->button.y_root = kOffPagePosition;
    release->button.state = static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (button - kFirstButton));
    release->button.button = button;
    gdk_event_set_device(release, pointer);
    gdk_event_set_source_device(release, pointer);
    gtk_widget_event(GTK_WIDGET(native.view), release);
    gdk_event_free(release);
}

GdkMonitor* monitor_of(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

void on_map(GtkWidget*, gpointer data) { set_visible_flag(static_cast<const char*>(data), true); }

// Puts a child window above its parent once the window manager has mapped it.
// A window manager may slip a window that does not take the focus under the
// focused one as it maps it; a restack above the parent, sent as a pager
// would, and a raise put it back on top.
void raise_above_parent(GtkWidget* widget) {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
    GdkWindow* own = gtk_widget_get_window(widget);
    if (parent == nullptr || own == nullptr) return;
    if (GdkWindow* below = gtk_widget_get_window(GTK_WIDGET(parent))) gdk_window_restack(own, below, TRUE);
    gdk_window_raise(own);
}

// Once its manager has mapped a window, the floating settings the program
// asked for are told to it again, as requests about a mapped window, which a
// manager takes in order: a mapping it managed from a state it had erased
// (one shown after the wait for its withdrawal ran out) gets them too.
void restate_floating_settings(GtkWidget* widget, const char* label) {
    auto core = running_core.lock();
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!core || gdk_window == nullptr) return;
    bool above = false, every_workspace = false, off_taskbar = false;
    {
        std::lock_guard lock(core->windows_mutex);
        auto it = core->windows.find(label);
        if (it == core->windows.end()) return;
        above = it->second.always_on_top;
        every_workspace = it->second.all_workspaces;
        off_taskbar = it->second.skip_taskbar;
    }
    if (above) gdk_window_set_keep_above(gdk_window, TRUE);
    if (every_workspace) gdk_window_stick(gdk_window);
    if (off_taskbar) {
        gdk_window_set_skip_taskbar_hint(gdk_window, TRUE);
        gdk_window_set_skip_pager_hint(gdk_window, TRUE);
    }
}

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    restate_floating_settings(widget, static_cast<const char*>(data));
    raise_above_parent(widget);
    return FALSE;
}
void on_unmap(GtkWidget*, gpointer data) { set_visible_flag(static_cast<const char*>(data), false); }

// ICCCM asks a client that withdraws a window not to map it again before its
// manager has let it go. A manager that handles the withdrawal after the next
// mapping's state is written erases that state with it (openbox deletes
// _NET_WM_STATE, _NET_WM_DESKTOP and WM_STATE as it lets a window go) and
// manages the new mapping from nothing: not above others, on the taskbar, on
// one workspace. So a window hidden while managed is shown, focused and
// raised only once its manager has withdrawn it: WM_STATE, the mark a
// manager keeps on every window it manages, is gone or says Withdrawn. A
// manager that does not answer in time gets the window all the same.
constexpr guint32 kWithdrawnState = 0;
constexpr guint kWithdrawalWaitMs = 1000;

Result<void> gtk_apply(AppCore& core, const std::string& label, const WindowChange& change);

GdkAtom wm_state_atom() { return gdk_atom_intern_static_string("WM_STATE"); }

// The state WM_STATE holds, or none when no manager marks the window.
std::optional<guint32> wm_state(GtkWidget* widget) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr) return std::nullopt;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(gdk_window, wm_state_atom(), GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data))
        return std::nullopt;
    // GDK hands 32-bit items over as longs.
    std::optional<guint32> state;
    if (format == 32 && length >= static_cast<gint>(sizeof(gulong)))
        state = static_cast<guint32>(*reinterpret_cast<const gulong*>(data));
    g_free(data);
    return state;
}

bool waits_for_withdrawal(WindowOp op) {
    return op == WindowOp::Show || op == WindowOp::SetFocus || op == WindowOp::Raise;
}

// Shows, focuses and raises the window as asked while it waited.
void finish_withdrawal(AppCore& core, const std::string& label) {
    NativeWindow* native = native_of(core, label);
    if (native == nullptr || !native->withdrawing) return;
    native->withdrawing = false;
    if (native->withdrawal_timeout != 0) g_source_remove(native->withdrawal_timeout);
    native->withdrawal_timeout = 0;
    std::vector<WindowChange> waiting = std::move(native->after_withdrawal);
    native->after_withdrawal.clear();
    for (const WindowChange& change : waiting) (void)gtk_apply(core, label, change);
}

gboolean on_withdrawal_timeout(gpointer data) {
    if (auto core = running_core.lock()) {
        const std::string label(static_cast<const char*>(data));
        if (NativeWindow* native = native_of(*core, label)) native->withdrawal_timeout = 0;
        finish_withdrawal(*core, label);
    }
    return G_SOURCE_REMOVE;
}

void begin_withdrawal(NativeWindow& native) {
    native.withdrawing = true;
    native.after_withdrawal.clear();
    if (native.withdrawal_timeout != 0) g_source_remove(native.withdrawal_timeout);
    native.withdrawal_timeout = g_timeout_add(kWithdrawalWaitMs, on_withdrawal_timeout,
                                              g_object_get_data(G_OBJECT(native.window), "tarnwick-label"));
}

gboolean on_property_notify(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
    if (event->atom != wm_state_atom()) return FALSE;
    auto core = running_core.lock();
    if (!core) return FALSE;
    const std::string label(static_cast<const char*>(data));
    NativeWindow* native = native_of(*core, label);
    if (native == nullptr || !native->withdrawing) return FALSE;
    if (event->state == GDK_PROPERTY_DELETE || wm_state(widget) == kWithdrawnState) finish_withdrawal(*core, label);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto core = running_core.lock();
    if (core)
        window_event(*core, static_cast<const char*>(data), WindowEvent{WindowEvent::Kind::CloseRequested});
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto core = running_core.lock();
    if (!core) return;
    std::string label(static_cast<const char*>(data));
    NativeWindow* native = nullptr;
    {
        std::lock_guard lock(core->windows_mutex);
        auto it = core->windows.find(label);
        if (it != core->windows.end()) {
            native = static_cast<NativeWindow*>(it->second.native);
            core->windows.erase(it);
        }
    }
    if (native != nullptr && native->withdrawal_timeout != 0) g_source_remove(native->withdrawal_timeout);
    delete native;
    window_event(*core, label, WindowEvent{WindowEvent::Kind::Destroyed});
}

GdkPixbuf* pixbuf_from(const Icon& icon) {
    auto* copy = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
    return gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
        static_cast<int>(icon.width * 4), [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

// ---------------------------------------------------------------------------
// Backend operations

WindowConfig config_of(AppCore& core, const std::string& label) {
    std::lock_guard lock(core.windows_mutex);
    return core.windows.at(label).config;
}

// The page's side: the bridge script injected before any page script runs,
// the message handler that carries requests to the core, and the web view
// with our settings. A view `related` to another one shares its web process:
// a child window's page costs no process of its own.
void create_page_view(const GtkState& state, NativeWindow& native, bool transparent, WebKitWebView* related) {
    native.content = webkit_user_content_manager_new();
    WebKitUserScript* bridge =
        webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(native.content, bridge);
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler(native.content, kMessageHandler);
    g_signal_connect(native.content, "script-message-received::tarnwick", G_CALLBACK(on_script_message),
                     nullptr);

    // A transparent window needs the GL compositor. Without it the web view
    // keeps one picture of the page and lays each repainted area over it
    // (source-over, not a copy), so a pixel the page makes transparent again
    // keeps its old colour and a translucent one darkens with every repaint:
    // a panel that shrinks leaves its old rows on the screen. An opaque
    // window has no such pixels and reaches the screen sooner without the
    // compositor (its start dominates the first frame, and without a GPU it
    // runs in software).
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE,
        "enable-back-forward-navigation-gestures", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "hardware-acceleration-policy",
        transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        nullptr);
    // A related view takes its context and automation from the view it is
    // related to; WebKit refuses (with a critical warning) to be told them too.
    native.view =
        related != nullptr
            ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", native.content,
                                           "settings", settings, "related-view", related, nullptr))
            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context,
                                           "user-content-manager", native.content, "settings", settings,
                                           "is-controlled-by-automation", state.automation ? TRUE : FALSE,
                                           nullptr));
    g_object_unref(settings);
}

// The window's configured title, size, decorations, stacking and icon.
void apply_window_config(AppCore& core, GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (core.context.default_window_icon) {
        GdkPixbuf* icon = pixbuf_from(*core.context.default_window_icon);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
}

// An RGBA visual where the screen has one, and a page drawn on a clear background.
void make_transparent(NativeWindow& native) {
    GdkScreen* screen = gtk_widget_get_screen(native.window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr) gtk_widget_set_visual(native.window, visual);
    gtk_widget_set_app_paintable(native.window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(native.view, &clear);
}

// The handlers of the view and the window; the window's handlers get its label.
void connect_window_signals(NativeWindow& native, gchar* label_data) {
    g_signal_connect(native.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(native.view, "create", G_CALLBACK(on_create_web_view), nullptr);
    g_signal_connect(native.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(native.window, "focus-in-event", G_CALLBACK(on_focus_in), label_data);
    g_signal_connect(native.window, "focus-out-event", G_CALLBACK(on_focus_out), label_data);
    g_signal_connect(native.window, "configure-event", G_CALLBACK(on_configure), label_data);
    g_signal_connect(native.window, "map", G_CALLBACK(on_map), label_data);
    g_signal_connect(native.window, "map-event", G_CALLBACK(on_map_event), label_data);
    gtk_widget_add_events(native.window, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(native.window, "property-notify-event", G_CALLBACK(on_property_notify), label_data);
    gtk_widget_add_events(GTK_WIDGET(native.view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(native.view, "button-press-event", G_CALLBACK(on_button_press), label_data);
    g_signal_connect(native.view, "button-release-event", G_CALLBACK(on_button_release), label_data);
    g_signal_connect(native.window, "unmap", G_CALLBACK(on_unmap), label_data);
    g_signal_connect(native.window, "delete-event", G_CALLBACK(on_delete), label_data);
    g_signal_connect(native.window, "destroy", G_CALLBACK(on_destroy), label_data);
}

// The configured page of the embedded front end, its leading slashes dropped.
void load_page(NativeWindow& native, const WindowConfig& config) {
    std::string url = config.url;
    while (!url.empty() && url[0] == '/') url.erase(0, 1);
    webkit_web_view_load_uri(native.view, (std::string(kPageOrigin) + url).c_str());
}

Result<void> gtk_create_window(AppCore& core, const std::string& label) {
    const WindowConfig config = config_of(core, label);
    auto* native = new NativeWindow();
    NativeWindow* parent = config.parent ? native_of(core, *config.parent) : nullptr;
    create_page_view(state_of(core), *native, config.transparent, parent != nullptr ? parent->view : nullptr);

    native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The label string lives as long as the window: handlers read it as data.
    gchar* label_data = g_strdup(label.c_str());
    g_object_set_data_full(G_OBJECT(native->window), "tarnwick-label", label_data, g_free);

    apply_window_config(core, GTK_WINDOW(native->window), config);
    if (config.transparent) make_transparent(*native);
    if (parent != nullptr) {
        // A child window must show above its parent, and the parent may
        // itself be kept above others: a transient utility window kept
        // above, raised on every show, is on top under any window manager.
        gtk_window_set_transient_for(GTK_WINDOW(native->window), GTK_WINDOW(parent->window));
        gtk_window_set_type_hint(GTK_WINDOW(native->window), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_keep_above(GTK_WINDOW(native->window), TRUE);
    }
    gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
    gtk_widget_show(GTK_WIDGET(native->view));
    connect_window_signals(*native, label_data);

    {
        std::lock_guard lock(core.windows_mutex);
        core.windows.at(label).native = native;
    }

    // The X window exists from now on (hidden windows included), so outside
    // tools can find it and the page loads before the window is shown.
    gtk_widget_realize(native->window);
    if (config.visible) gtk_widget_show(native->window);
    load_page(*native, config);
    return success();
}

Result<void> gtk_apply(AppCore& core, const std::string& label, const WindowChange& change) {
    NativeWindow* native = native_of(core, label);
    if (native == nullptr) return make_error("window not found: " + label);
    GtkWindow* window = GTK_WINDOW(native->window);
    if (native->withdrawing && waits_for_withdrawal(change.op)) {
        native->after_withdrawal.push_back(change);
        return success();
    }
    switch (change.op) {
        case WindowOp::Show:
            gtk_widget_show(native->window);
            // Shown again while still mapped: no map event comes.
            if (gtk_widget_get_mapped(native->window)) raise_above_parent(native->window);
            break;
        case WindowOp::Hide: {
            // GTK places a window afresh when it is mapped again (centring it
            // here); a position given while it is unmapped is kept for the
            // next mapping, so a hidden window comes back where it was, or
            // where it was last asked to go when the window manager has not
            // moved it there yet.
            bool was_mapped = gtk_widget_get_mapped(native->window);
            // Asked while the window is still there: a manager that
            // manages it now withdraws it.
            const std::optional<guint32> managed = was_mapped ? wm_state(native->window) : std::nullopt;
            int x = 0, y = 0;
            if (native->pending_position)
                std::tie(x, y) = *native->pending_position;
            else if (was_mapped)
                gtk_window_get_position(window, &x, &y);
            gtk_widget_hide(native->window);
            if (was_mapped || native->pending_position) gtk_window_move(window, x, y);
            if (managed && *managed != kWithdrawnState)
                begin_withdrawal(*native);
            else
                native->after_withdrawal.clear();  // what waited to be shown is hidden again
            break;
        }
        case WindowOp::SetFocus:
            gtk_window_present(window);
            break;
        case WindowOp::Unminimize:
            gtk_window_deiconify(window);
            break;
        case WindowOp::Close:
            gtk_widget_destroy(native->window);
            break;
        case WindowOp::SetSize:
            native->asked_size = change.size;
            gtk_window_resize(window, std::max(1, static_cast<int>(change.size.width)),
                              std::max(1, static_cast<int>(change.size.height)));
            break;
        case WindowOp::SetPosition:
            native->pending_position =
                std::make_pair(static_cast<int>(change.position.x), static_cast<int>(change.position.y));
            gtk_window_move(window, native->pending_position->first, native->pending_position->second);
            break;
        case WindowOp::SetAlwaysOnTop:
            gtk_window_set_keep_above(window, change.flag);
            break;
        case WindowOp::SetAllWorkspaces:
            if (change.flag)
                gtk_window_stick(window);
            else
                gtk_window_unstick(window);
            break;
        case WindowOp::SetDecorations:
            gtk_window_set_decorated(window, change.flag);
            break;
        case WindowOp::SetIgnoreCursorEvents: {
            GdkWindow* gdk_window = gtk_widget_get_window(native->window);
            if (gdk_window == nullptr) return make_error("window is not realized: " + label);
            if (change.flag) {
                cairo_region_t* empty = cairo_region_create();
                gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
                cairo_region_destroy(empty);
            } else {
                gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
            }
            break;
        }
        case WindowOp::StartDragging: {
            // A move starts only while its button is still down. Started after
            // the release, the window manager would glue the window to the
            // pointer until the next click.
            GdkDisplay* display = gtk_widget_get_display(native->window);
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = gdk_seat_get_pointer(seat);
            if (native->last_press) {
                const ButtonPress press = *native->last_press;
                native->last_press.reset();
                if (!button_held(native->window, pointer, press.button)) break;
                release_in_page(*native, pointer, press.button, press.time);
                gtk_window_begin_move_drag(window, static_cast<gint>(press.button), press.root_x,
                                           press.root_y, press.time);
                break;
            }
            if (!button_held(native->window, pointer, kFirstButton)) break;
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            release_in_page(*native, pointer, kFirstButton, gtk_get_current_event_time());
            gtk_window_begin_move_drag(window, static_cast<gint>(kFirstButton), x, y,
                                       gtk_get_current_event_time());
            break;
        }
        case WindowOp::SetWindowType:
            gtk_window_set_type_hint(window, change.type == WindowType::Utility
                                                 ? GDK_WINDOW_TYPE_HINT_UTILITY
                                                 : GDK_WINDOW_TYPE_HINT_NORMAL);
            break;
        case WindowOp::SetAcceptsFocus:
            gtk_window_set_accept_focus(window, change.flag);
            gtk_window_set_focus_on_map(window, change.flag);
            break;
        case WindowOp::SetSkipTaskbar:
            gtk_window_set_skip_taskbar_hint(window, change.flag);
            gtk_window_set_skip_pager_hint(window, change.flag);
            break;
        case WindowOp::Raise:
            if (GdkWindow* gdk_window = gtk_widget_get_window(native->window)) gdk_window_raise(gdk_window);
            break;
        case WindowOp::Center: {
            GdkMonitor* monitor = monitor_of(native->window);
            if (monitor == nullptr) return make_error("no monitor for window " + label);
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            // The size last asked for: a resize just requested has not been
            // confirmed by the window manager yet.
            std::lock_guard lock(core.windows_mutex);
            WindowRecord& record = core.windows.at(label);
            const LogicalSize size = native->asked_size.value_or(record.size);
            int x = area.x + (area.width - static_cast<int>(size.width)) / 2;
            int y = area.y + (area.height - static_cast<int>(size.height)) / 2;
            native->pending_position = std::make_pair(x, y);
            gtk_window_move(window, x, y);
            record.position = LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
            break;
        }
        case WindowOp::SetCursor: {
            GdkWindow* gdk_window = gtk_widget_get_window(native->window);
            if (gdk_window == nullptr) return make_error("window is not realized: " + label);
            const char* name = change.cursor == CursorShape::PointingHand ? "pointer" : "default";
            GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), name);
            gdk_window_set_cursor(gdk_window, cursor);
            if (cursor != nullptr) g_object_unref(cursor);
            break;
        }
    }
    return success();
}

void gtk_wake(AppCore& core) {
    // A GLib source per wake-up; it drains whatever is queued by then.
    auto* weak = new std::weak_ptr<AppCore>(running_core);
    (void)core;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
            if (core) drain_main_tasks(*core);
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
}

GtkWidget* build_menu(const AppHandle& app, const std::vector<MenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!entry.separator) {
            gtk_widget_set_sensitive(item, entry.enabled);
            g_object_set_data_full(G_OBJECT(item), "tarnwick-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer) {
                                 auto core = running_core.lock();
                                 if (!core || !core->builder.on_menu_event) return;
                                 const char* id = static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(item), "tarnwick-id"));
                                 core->builder.on_menu_event(AppHandle{core}, id ? id : "");
                             }),
                             nullptr);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
    (void)app;
    return menu;
}

Result<void> gtk_build_tray(AppCore& core, TraySpec spec) {
    GtkState& state = state_of(core);
    AppHandle app{running_core.lock()};
    if (!app.core) return make_error("the event loop is gone");
    std::string id = core.context.identifier.empty() ? "tarnwick" : core.context.identifier;
    AppIndicator* indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return make_error("cannot create the tray icon");
    if (spec.icon) {
        // The indicator reads its picture from a file: write the icon once
        // into a private folder of this run.
        if (state.tray_icon_dir.empty()) {
            std::string pattern = std::string(g_get_tmp_dir()) + "/tarnwick-tray-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) state.tray_icon_dir = pattern;
        }
        if (!state.tray_icon_dir.empty()) {
            std::string name = "tray-" + std::to_string(state.trays.size());
            std::string file = state.tray_icon_dir + "/" + name + ".png";
            GdkPixbuf* pixbuf = pixbuf_from(*spec.icon);
            if (gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr)) {
                app_indicator_set_icon_theme_path(indicator, state.tray_icon_dir.c_str());
                app_indicator_set_icon_full(indicator, name.c_str(), spec.tooltip.c_str());
            }
            g_object_unref(pixbuf);
        }
    }
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    GtkWidget* menu = build_menu(app, spec.menu);
    if (spec.on_event) {
        // The indicator reports no clicks on the icon: a left click always
        // opens the menu. Its one click of its own, the secondary activation
        // (a middle click), activates the menu's first item, which is what
        // the program's left click does (the target must be a visible item).
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* child = children; child != nullptr; child = child->next) {
            if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) continue;
            app_indicator_set_secondary_activate_target(indicator, GTK_WIDGET(child->data));
            break;
        }
        g_list_free(children);
    }
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    state.trays.push_back(indicator);
    state.tray_specs.push_back(std::make_unique<TraySpec>(std::move(spec)));
    return success();
}

Result<void> gtk_popup_menu(AppCore& core, const std::string& label, const std::vector<MenuEntry>& entries) {
    NativeWindow* native = native_of(core, label);
    if (native == nullptr) return make_error("window not found: " + label);
    AppHandle app{running_core.lock()};
    GtkWidget* menu = build_menu(app, entries);
    // The request comes from the page, not from a GDK event, so there is no
    // trigger event to place the menu by: place it at the pointer's position
    // over the window instead.
    GdkWindow* gdk_window = gtk_widget_get_window(native->window);
    if (gdk_window == nullptr || !gtk_widget_get_mapped(native->window)) {
        gtk_widget_destroy(menu);
        return make_error("window " + label + " is not shown");
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0;
    int y = 0;
    if (pointer != nullptr) gdk_window_get_device_position(gdk_window, pointer, &x, &y, nullptr);
    gtk_menu_attach_to_widget(GTK_MENU(menu), native->window, nullptr);
    // A popup menu lives until it closes, then it is released.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(
                             [](gpointer widget) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(widget));
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     nullptr);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
    return success();
}

Monitor monitor_in_pixels(GdkMonitor* monitor) {
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK measures monitors in logical units; the callers want pixels.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return Monitor{geometry.x * scale,
                   geometry.y * scale,
                   static_cast<uint32_t>(geometry.width * scale),
                   static_cast<uint32_t>(geometry.height * scale),
                   work.x * scale,
                   work.y * scale,
                   static_cast<uint32_t>(work.width * scale),
                   static_cast<uint32_t>(work.height * scale),
                   static_cast<double>(scale)};
}

Result<std::optional<Monitor>> gtk_current_monitor(AppCore& core, const std::string& label) {
    NativeWindow* native = native_of(core, label);
    if (native == nullptr) return make_error("window not found: " + label);
    GdkMonitor* monitor = monitor_of(native->window);
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_in_pixels(monitor));
}

Result<std::vector<Monitor>> gtk_monitors(AppCore&) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return make_error("no display");
    std::vector<Monitor> list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        list.push_back(monitor_in_pixels(gdk_display_get_monitor(display, i)));
    return list;
}

void gtk_quit(AppCore& core, int code) {
    state_of(core).exit_code = code;
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Setting the text makes this program the selection's owner, which serves it
// from the main loop; storing it hands a copy to a clipboard manager, when
// the desktop runs one, so the text outlives the program.
Result<void> gtk_set_clipboard_text(AppCore&, const std::string& text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<gint>::max()))
        return make_error("text too long for the clipboard");
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return make_error("no display for the clipboard");
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return make_error("no clipboard on the display");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    gtk_clipboard_store(clipboard);
    return success();
}

const BackendOps kGtkOps = {
    "gtk",
    true,
    gtk_create_window,
    gtk_apply,
    gtk_deliver,
    gtk_wake,
    gtk_build_tray,
    gtk_popup_menu,
    gtk_quit,
    gtk_current_monitor,
    gtk_monitors,
    gtk_set_clipboard_text,
};

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    auto core = running_core.lock();
    if (!core) return nullptr;
    NativeWindow* main = native_of(*core, "main");
    if (main == nullptr) {
        std::lock_guard lock(core->windows_mutex);
        for (auto& [label, record] : core->windows) {
            if (record.native != nullptr) return static_cast<NativeWindow*>(record.native)->view;
        }
        return nullptr;
    }
    return main->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tarnwick");
    webkit_application_info_set_version(info, 0, 2, 72);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

Result<int> run_gtk(Builder builder, Context context);

}  // namespace tarnwick::shell

extern "C" __attribute__((visibility("default"))) tarnwick::Result<int> tarnwick_run_gtk(
    tarnwick::shell::Builder&& builder, tarnwick::shell::Context&& context) {
    return tarnwick::shell::run_gtk(std::move(builder), std::move(context));
}

namespace tarnwick::shell {

namespace {

// Local storage and the other web data live under the data directory, so
// the front end's locale and panel positions survive a restart. Both our
// schemes are secure and CORS-enabled origins.
void create_web_context(GtkState& state) {
    std::string web_data = (data_dir() / "webview").string();
    state.data_manager =
        webkit_website_data_manager_new("base-data-directory", web_data.c_str(), "base-cache-directory",
                                        (web_data + "/cache").c_str(), nullptr);
    state.context = webkit_web_context_new_with_website_data_manager(state.data_manager);
    webkit_web_context_set_cache_model(state.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
    for (const char* scheme : {kScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(state.context, kScheme, serve_page_asset, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(state.context, kAssetScheme, serve_local_file, nullptr, nullptr);
}

// TARNWICK_MAIN_THREAD_LOG=PATH appends a line "START END CPU" for every
// stretch of 0.1 ms or more in which the main loop worked without looking
// for input: its start and end on the monotonic clock and the processor
// time the thread used in it, in nanoseconds. A benchmark reads what a
// command holds the window up for; on a busy machine a stretch is longer
// than the work in it.
struct MainThreadProbe {
    GPollFunc poll = nullptr;
    int fd = -1;
    int64_t busy_since = 0;
    int64_t cpu_since = 0;
};
MainThreadProbe main_thread_probe;

int64_t clock_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

gint probed_poll(GPollFD* fds, guint count, gint timeout) {
    constexpr int64_t kShortestStretchNs = 100000;
    MainThreadProbe& probe = main_thread_probe;
    const int64_t idle_from = clock_ns(CLOCK_MONOTONIC);
    if (probe.busy_since != 0 && idle_from - probe.busy_since >= kShortestStretchNs) {
        const int64_t cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID) - probe.cpu_since;
        const std::string line = std::to_string(probe.busy_since) + " " + std::to_string(idle_from) + " " +
                                 std::to_string(cpu) + "\n";
        (void)!::write(probe.fd, line.data(), line.size());
    }
    const gint ready = probe.poll(fds, count, timeout);
    probe.busy_since = clock_ns(CLOCK_MONOTONIC);
    probe.cpu_since = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    return ready;
}

void probe_main_thread_when_asked() {
    const char* path = std::getenv("TARNWICK_MAIN_THREAD_LOG");
    if (path == nullptr || *path == '\0') return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        console_err(std::string("[Shell] cannot open TARNWICK_MAIN_THREAD_LOG ") + path);
        return;
    }
    GMainContext* context = g_main_context_default();
    main_thread_probe.fd = fd;
    main_thread_probe.poll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, probed_poll);
}

// TARNWICK_AUTOMATION=1 lets a WebDriver session drive the pages.
void allow_automation_when_asked(GtkState& state) {
    const char* automation = std::getenv("TARNWICK_AUTOMATION");
    state.automation = automation != nullptr && std::string_view(automation) == "1";
    if (state.automation) {
        webkit_web_context_set_automation_allowed(state.context, TRUE);
        g_signal_connect(state.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
}

// The setup hook runs once the loop is ready, as its first piece of work; a
// failing hook ends the loop and its error is what run_gtk returns.
void run_setup_first_in_loop(AppCore* core, std::optional<Error>* setup_error) {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<AppCore*, std::optional<Error>*>*>(data);
            auto core = running_core.lock();
            if (core) {
                auto result = run_setup(AppHandle{core});
                if (!result.ok()) {
                    *pair->second = std::move(result).take_error();
                    gtk_main_quit();
                }
            }
            delete pair;
            return G_SOURCE_REMOVE;
        },
        new std::pair<AppCore*, std::optional<Error>*>(core, setup_error), nullptr);
}

// Tasks queued after the loop has gone are dropped, never run.
void mark_loop_gone(AppCore& core) {
    {
        std::lock_guard lock(core.tasks_mutex);
        core.loop_gone = true;
        core.tasks.clear();
    }
    core.loop_running = false;
}

// The code an exit asked for, else the backend's own.
int exit_code_of(AppCore& core, const GtkState& state) {
    std::lock_guard lock(core.exit_mutex);
    return core.exit_code.value_or(state.exit_code);
}

void remove_tray_icon_files(const GtkState& state) {
    if (state.tray_icon_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(state.tray_icon_dir, ignored);
}

}  // namespace

Result<int> run_gtk(Builder builder, Context context) {
    if (!gtk_init_check(nullptr, nullptr))
        return make_error(
            "Tarnwick needs a display: cannot open the display named by DISPLAY (or set "
            "TARNWICK_SHELL=headless)");
    // Transparent windows go through WebKit's GL compositor (see
    // create_page_view). Our pages are a few flat panels: rastering them on
    // the CPU and leaving GL only the compositing brings a window's first
    // frame in about half the time without a GPU (the usual case under a
    // virtual display) and costs little with one. The web processes read the
    // setting from the environment they inherit; a value already set wins.
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", /*overwrite=*/0);
    auto core = make_core(std::move(builder), std::move(context), &kGtkOps, CoreMode::Running);
    auto state = std::make_shared<GtkState>();
    core->backend = state;
    running_core = core;
    set_main_thread();
    create_web_context(*state);
    allow_automation_when_asked(*state);
    probe_main_thread_when_asked();

    core->loop_running = true;
    auto created = create_configured_windows(*core);
    if (!created.ok()) return std::move(created).take_error();
    // The windows reach the X server now, not only after the setup hook.
    gdk_display_flush(gdk_display_get_default());

    std::optional<Error> setup_error;
    run_setup_first_in_loop(core.get(), &setup_error);
    gtk_main();

    mark_loop_gone(*core);
    if (setup_error) return std::move(*setup_error);
    int code = exit_code_of(*core, *state);
    remove_tray_icon_files(*state);
    return code;
}

}  // namespace tarnwick::shell
