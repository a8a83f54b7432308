// Calling the dispatcher the way the shell does, through a test application
// of the headless backend with the program's managed state registered.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop_preview/preview_state.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "overlay/window_modes.hpp"
#include "shell/shell.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {

using Json = nlohmann::ordered_json;

struct Answer {
    bool handled = false;
    bool answered = false;
    bool ok = false;
    Json value;
    int count = 0;
};

inline shell::Context test_context(bool with_main = true) {
    shell::Context context;
    context.product_name = "Tarnwick";
    context.version = "0.2.72";
    if (with_main) {
        shell::WindowConfig main;
        main.label = "main";
        main.url = "index.html";
        main.visible = false;
        context.windows = {main};
    }
    context.trusted_window_labels = {"main", "desktop-card-preview"};
    return context;
}

inline shell::AppHandle make_program_test_app(bool with_main = true, bool with_state = true) {
    shell::Builder builder;
    if (with_state) {
        builder.manage(make_app_state());
        builder.manage(std::make_shared<DesktopPreviewStateLock>());
        builder.manage(std::make_shared<overlay::PanelRegistry>());
    }
    builder.on_command = [](shell::CommandRequest& request) { return dispatch_command(request); };
    builder.argument_limit = argument_limit;
    return shell::make_test_app(std::move(builder), test_context(with_main));
}

// Dispatches one command and waits (for a task) until it has answered, at
// most kHangBound. The calling thread is the test application's main thread:
// while it waits it runs what was posted there, as the loop would (a placing
// command of window "main" answers from there).
inline Answer call(const shell::AppHandle& app, const std::string& name, Json args = Json::object(),
                   bool bytes_payload = false) {
    struct Shared {
        std::mutex mutex;
        Answer answer;
    };
    auto shared = std::make_shared<Shared>();
    shell::CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.bytes_payload = bytes_payload;
    request.window_label = "main";
    request.app = app;
    request.reply = shell::Responder([shared](bool ok, Json value) {
        std::lock_guard lock(shared->mutex);
        shared->answer.answered = true;
        shared->answer.ok = ok;
        shared->answer.value = std::move(value);
        shared->answer.count++;
    });
    bool handled = dispatch_command(request);
    auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (handled && std::chrono::steady_clock::now() < deadline) {
        shell::run_pending_main_tasks(app);
        {
            std::lock_guard lock(shared->mutex);
            if (shared->answer.answered) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A late second answer would show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(shared->mutex);
    Answer answer = shared->answer;
    answer.handled = handled;
    return answer;
}

}  // namespace tarnwick::testing
