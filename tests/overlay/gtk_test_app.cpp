/*
 * Runs a scenario against the real GTK backend in this process. A small page subscribes to every
 * name in kPageEvents and sends each event back through the command "test_record". It is
 * Brotli-compressed and served as the embedded "/index.html" of a single "main" window.
 * run_gtk_scenario records "test_record" and "test_ready" calls into a shared PageEvents and
 * passes every other command to the program's dispatcher. Its setup starts a thread that waits for
 * the page, runs the body and then asks the loop to exit. PageEvents guards its list with a mutex
 * and condition variable, because the command hook and the scenario thread both use it. The X
 * helpers open their own connection and search the window tree by WM_NAME.
 */
#include "overlay/gtk_test_app.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "overlay/window_modes.hpp"

namespace tarnwick::testing {
namespace {

// Both the window's title and the name main_x_window looks for in the X tree, so the two can never
// differ.
constexpr const char* kTitle = "Tarnwick Overlay";

// Listens to every event of kPageEvents and hands each one to the test
// through the command "test_record"; "test_ready" says it is listening.
std::string page_html() {
    std::string names;
    // Each name is single-quoted and followed by a comma; for two names the array reads
    // `'a','b',`, and JavaScript accepts the trailing comma.
    for (const auto& name : kPageEvents) names += "'" + name + "',";
    // Promise.all resolves only after every listen call has resolved, so "test_ready" is sent only
    // once all listeners are in place.
    return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"background:transparent\">"
           "<script>"
           "const bridge = window.__TARNWICK__;"
           "Promise.all([" +
           names +
           "].map((name) => bridge.listen(name, (e) =>"
           "  bridge.invoke('test_record', {event: e.event, payload: e.payload}))))"
           ".then(() => bridge.invoke('test_ready'));"
           "</script></body></html>";
}

std::string brotli(const std::string& text) {
    // The buffer starts at the encoder's worst-case size, and BrotliEncoderCompress writes the
    // real compressed length back into `size`.
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    // Trims the worst-case buffer down to the bytes actually written.
    out.resize(size);
    return out;
}

shell::Context test_context() {
    // Both statics are built once per process and then outlive every context this returns.
    static const std::string body = brotli(page_html());
    static const shell::EmbeddedAsset assets[] = {{"/index.html", body}};
    shell::Context context;
    context.product_name = "Tarnwick";
    context.version = "0.2.72";
    context.identifier = "com.tarnwick.test";
    shell::WindowConfig main;
    main.label = "main";
    main.title = kTitle;
    main.url = "index.html";
    main.width = 960;
    main.height = 760;
    main.center = true;
    main.visible = false;
    main.decorations = false;
    main.transparent = true;
    main.always_on_top = true;
    main.visible_on_all_workspaces = true;
    main.focus = true;
    main.accept_first_mouse = true;
    main.shadow = false;
    context.windows = {main};
    context.assets = assets;
    context.trusted_window_labels = {"main", "desktop-card-preview"};
    return context;
}

// Deleter for the unique_ptr in x_window_titled, so the connection is closed on every return path.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Asks for up to 1024 four-byte units of any type. Only 8-bit values become text; a failed request
// or another format gives an empty string. std::free accepts the null reply.
std::string property_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::string text;
    if (reply && reply->format == 8)
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

// Depth-first search that checks a window before its children and returns the first match. With
// depth 2 from the root it reaches the root's children and grandchildren. It returns 0 when
// nothing matches or a tree query fails, and the loop ends as soon as a child returns a nonzero
// window.
uint32_t find_in_tree(xcb_connection_t* c, xcb_window_t w, int depth, const std::string& title) {
    if (property_text(c, w, XCB_ATOM_WM_NAME) == title) return w;
    if (depth == 0) return 0;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree) return 0;
    uint32_t found = 0;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i)
        found = find_in_tree(c, children[i], depth - 1, title);
    std::free(tree);
    return found;
}

}  // namespace

// The lock is released before notify_all, so a woken waiter does not block again on the mutex at
// once.
void PageEvents::add(std::string name, Json payload) {
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::move(name), std::move(payload));
    }
    changed_.notify_all();
}

// Payloads are copied out in arrival order under the lock.
std::vector<Json> PageEvents::named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> found;
    for (const auto& [event, payload] : events_)
        if (event == name) found.push_back(payload);
    return found;
}

// The predicate recounts under the lock each time it wakes. It returns false if fewer than `n`
// have arrived when the time runs out; `n` = 0 is true at once.
bool PageEvents::wait_for(const std::string& name, size_t n, double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        size_t seen = 0;
        for (const auto& event : events_) seen += event.first == name;
        return seen >= n;
    });
}

// Does not notify: waiters wake only on add.
void PageEvents::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

uint32_t x_window_titled(const std::string& title) {
    // A null display name makes xcb use $DISPLAY. xcb_connect returns a connection object even on
    // failure, which is why the error is checked rather than the pointer.
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get())) return 0;
    // Only the first screen's root is searched.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    // A client window sits below the root, or below its frame.
    return find_in_tree(c.get(), root, 2, title);
}

uint32_t main_x_window() { return x_window_titled(kTitle); }

void run_gtk_scenario(const GtkScenario& scenario) {
    // Shared, so the command hook and the detached thread each hold their own reference.
    auto events = std::make_shared<PageEvents>();
    shell::Builder builder;
    // Registered before `configure`, so a scenario adds to these rather than replacing them.
    builder.manage(std::make_shared<overlay::PanelRegistry>());
    builder.manage(make_app_state());
    if (scenario.configure) scenario.configure(builder);
    builder.on_command = [events](shell::CommandRequest& request) {
        if (request.name == "test_record") {
            // Events heard by another window than "main" carry its label.
            std::string name = request.args.value("event", "");
            // For example, "desktop-preview-closed" heard by window "desktop-card-preview" is
            // stored as "desktop-card-preview:desktop-preview-closed".
            if (request.window_label != "main") name = request.window_label + ":" + name;
            events->add(std::move(name), request.args.value("payload", Json()));
            // Resolving settles the page's invoke promise.
            request.reply.resolve(nullptr);
            return true;
        }
        if (request.name == "test_ready") {
            events->add(request.window_label == "main" ? "test_ready" : request.window_label + ":test_ready",
                        nullptr);
            request.reply.resolve(nullptr);
            return true;
        }
        return dispatch_command(request);
    };
    builder.setup = [events, body = scenario.body](const shell::AppHandle& app) -> Result<void> {
        // Detached so that setup returns and the main loop can load the page; the body therefore
        // runs off the GTK thread.
        std::thread([app, events, body] {
            if (events->wait_for("test_ready", 1, 120.0)) {
                // Drops "test_ready" and anything recorded before it, so the body's counts start
                // from zero.
                events->clear();
                body(app, *events);
            } else {
                ADD_FAILURE() << "the test page did not load";
            }
            (void)shell::request_exit(app, 0);
        }).detach();
        return success();
    };
    // Blocks until the exit request; the result carries the exit code or an error.
    auto code = shell::run(std::move(builder), test_context(), shell::Backend::Gtk);
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, 0);
}

}  // namespace tarnwick::testing
