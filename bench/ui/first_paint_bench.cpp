// First paint of the main window: the time from window "main" reaching the
// screen to the page's frame showing in it, on a display (run under
// xvfb-run). Each repetition starts the real program under WebKitWebDriver
// with a fresh home, waits until the page has booted and drawn its frame in
// the hidden window, shows the window, and watches one pixel of the frame's
// head through Xlib: the figure is from the first moment the X server reports
// the window viewable to the first moment that pixel carries paint. The
// median is the figure to read.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros (None, Success, Status) collide with the names above: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Tarnwick Overlay";
// A point of the frame's drawer head (window coordinates): painted dark blue
// by the page, black before the page has painted.
constexpr int kProbeX = 120;
constexpr int kProbeY = 50;
constexpr int kPaintedChannelSum = 30;
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kPaintBound = std::chrono::seconds(20);

struct Home {
    std::string path;
    Home() {
        char pattern[] = "/tmp/tarnwick-paint-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A loopback port free at the moment (the driver binds it right after).
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// WebKitWebDriver with the program's automation switch and a quiet outside.
pid_t start_driver(int port, const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("HOME=" + home);
    env.push_back("TARNWICK_AUTOMATION=1");
    for (const char* name : {"TARNWICK_API_BASE", "TARNWICK_STORAGE_BASE", "TARNWICK_CARD_ART_BASE"})
        env.push_back(std::string(name) + "=http://127.0.0.1:9");
    env.push_back("TARNWICK_CARD_DATA_URL=http://127.0.0.1:9/latest.json");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string port_arg = "--port=" + std::to_string(port);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // the driver, the program and its helpers end together
        char* argv[] = {const_cast<char*>("WebKitWebDriver"), port_arg.data(),
                        const_cast<char*>("--host=127.0.0.1"), nullptr};
        ::execvpe("WebKitWebDriver", argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

void stop_driver(pid_t pid) {
    ::kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

std::optional<Json> call(httplib::Client& client, const std::string& method, const std::string& path,
                         const Json& body = Json::object()) {
    httplib::Result result =
        method == "GET" ? client.Get(path) : client.Post(path, body.dump(), "application/json");
    if (!result || result->status != 200) return std::nullopt;
    Json answer = Json::parse(result->body, nullptr, false);
    if (answer.is_discarded() || !answer.contains("value")) return std::nullopt;
    return answer["value"];
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds bound) {
    auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Window find_window(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            if (std::strcmp(name, kWindowTitle) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

bool painted(Display* display, Window window) {
    XImage* image = XGetImage(display, window, kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    unsigned long pixel = XGetPixel(image, 0, 0);
    int sum = static_cast<int>(((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff));
    XDestroyImage(image);
    return sum > kPaintedChannelSum;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Milliseconds from viewable to painted, or a negative value on failure.
double first_paint_once(Display* display) {
    Home home;
    int port = free_port();
    pid_t driver = start_driver(port, home.path);
    double figure = -1;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    std::string session;
    do {
        if (!wait_until([&] { return call(client, "GET", "/status").has_value(); }, kStartBound)) break;
        Json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions", {{"binary", TARNWICK_BINARY}, {"args", Json::array()}}}}}}}};
        auto created = call(client, "POST", "/session", capabilities);
        if (!created || !created->contains("sessionId")) break;
        session = (*created)["sessionId"].get<std::string>();
        const std::string base = "/session/" + session;
        Json frame_drawn = {{"script", "return !!document.querySelector('[data-testid=frame]')"},
                            {"args", Json::array()}};
        if (!wait_until(
                [&] {
                    auto answer = call(client, "POST", base + "/execute/sync", frame_drawn);
                    return answer && answer->is_boolean() && answer->get<bool>();
                },
                kStartBound))
            break;
        Window window = 0;
        if (!wait_until([&] { return (window = find_window(display)) != 0; }, kStartBound)) break;

        // The window is shown from another thread (as the program's own
        // show_overlay does, the page has nothing to do with it) while this
        // one watches the screen.
        std::thread show([&] { call(client, "POST", base + "/window/rect", Json{{"x", 0}, {"y", 0}}); });
        std::optional<Clock::time_point> shown, drawn;
        auto deadline = Clock::now() + kPaintBound;
        while (Clock::now() < deadline && !drawn) {
            if (!shown && viewable(display, window)) shown = Clock::now();
            if (shown && painted(display, window)) drawn = Clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        show.join();
        if (shown && drawn) figure = std::chrono::duration<double, std::milli>(*drawn - *shown).count();
    } while (false);
    if (!session.empty()) client.Delete("/session/" + session);
    stop_driver(driver);
    return figure;
}

// One connection for the whole run.
Display* display_connection() {
    static Display* display = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    return display;
}

void BM_FirstPaintAfterShow(benchmark::State& state) {
    Display* display = display_connection();
    if (display == nullptr) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    XSetErrorHandler(ignore_x_errors);  // the window may go between two queries
    for (auto _ : state) {
        double milliseconds = first_paint_once(display);
        if (milliseconds < 0) {
            state.SkipWithError("the program's window did not show its frame");
            break;
        }
        state.SetIterationTime(milliseconds / 1000.0);
    }
}

BENCHMARK(BM_FirstPaintAfterShow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
