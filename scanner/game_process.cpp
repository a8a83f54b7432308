#include "scanner/game_process.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace scanner {
namespace {

// The kernel keeps at most 15 bytes of a process name.
constexpr size_t kCommBytes = 15;

constexpr std::string_view kEnglishNames[] = {"hearthstone", "hearthstone.exe"};
constexpr std::string_view kChineseNames[] = {"炉石传说", "炉石传说.exe"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A name longer than the kernel keeps matches its cut form.
std::string_view as_kept(std::string_view name) { return name.substr(0, std::min(name.size(), kCommBytes)); }

std::string read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool parse_pid(const char* text, pid_t& pid) {
    if (*text == '\0') return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 4'194'304) return false;
    }
    pid = static_cast<pid_t>(value);
    return true;
}

// Tests run stand-in games while the machine may run other processes of the
// same names (another test run's stand-ins, a player's own game). When the
// test-only variable TARNWICK_TEST_GAME_ANCESTOR names a process id, only
// processes descending from it count; a value that is not a process id lets
// none count.
constexpr const char* kTestAncestorVariable = "TARNWICK_TEST_GAME_ANCESTOR";
// A longer chain of parents can only come from ids reused during the walk.
constexpr int kMaxAncestry = 4096;

// The parent id in /proc/<pid>/stat: the state and the parent follow the name
// in parentheses, which may itself hold ")".
std::optional<pid_t> parent_of(pid_t pid) {
    std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    size_t parent_at = stat.find(' ', close + 2);
    if (parent_at == std::string::npos) return std::nullopt;
    pid_t parent = 0;
    size_t end = stat.find(' ', parent_at + 1);
    if (end == std::string::npos ||
        !parse_pid(stat.substr(parent_at + 1, end - parent_at - 1).c_str(), parent))
        return std::nullopt;
    return parent;
}

bool counts_as_game(pid_t pid) {
    const char* value = ::secure_getenv(kTestAncestorVariable);
    if (value == nullptr) return true;
    pid_t ancestor = 0;
    if (!parse_pid(value, ancestor) || ancestor == 0) return false;
    for (int step = 0; step < kMaxAncestry; ++step) {
        auto parent = parent_of(pid);
        if (!parent) return false;
        if (*parent == ancestor) return true;
        if (*parent <= 1) return false;
        pid = *parent;
    }
    return false;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The display stays open for the run; a failed open is not retried.
Display* x_display() {
    static Display* display = [] {
        if (std::getenv("DISPLAY") == nullptr) return static_cast<Display*>(nullptr);
        XSetErrorHandler(ignore_x_errors);
        return XOpenDisplay(nullptr);
    }();
    return display;
}

// One CARDINAL or WINDOW property value of a window.
std::optional<unsigned long> window_property(Display* display, Window window, Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type, &actual_format,
                                &count, &remaining, &data);
    std::optional<unsigned long> value;
    if (rc == Success && data != nullptr && count == 1 && actual_format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr) XFree(data);
    return value;
}

}  // namespace

bool is_game_process_name(std::string_view comm) {
    while (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
    for (std::string_view name : kEnglishNames)
        if (equals_ignoring_ascii_case(comm, as_kept(name))) return true;
    for (std::string_view name : kChineseNames)
        if (comm == as_kept(name)) return true;
    return false;
}

std::optional<pid_t> findHearthstonePid() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    const uid_t me = ::getuid();
    std::optional<pid_t> found;
    while (dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (!parse_pid(entry->d_name, pid) || (found && pid >= *found)) continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        if (is_game_process_name(read_small_file(dir + "/comm")) && is_process_running(pid) &&
            counts_as_game(pid))
            found = pid;
    }
    ::closedir(proc);
    return found;
}

bool is_process_running(pid_t pid) {
    std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the name in parentheses, which may itself hold ")".
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

bool is_frontmost_process(pid_t pid) {
    Display* display = x_display();
    if (display == nullptr) return false;
    static const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    static const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    auto window = window_property(display, DefaultRootWindow(display), active, XA_WINDOW);
    if (!window || *window == None) return false;
    auto owner = window_property(display, static_cast<Window>(*window), wm_pid, XA_CARDINAL);
    return owner && static_cast<pid_t>(*owner) == pid;
}

}  // namespace scanner
