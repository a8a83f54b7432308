#include "scanner_runner/helper_runner.hpp"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "base/child_process.hpp"
#include "base/file_read.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "scanner_runner/helper_processes.hpp"

namespace tarnwick::scanner_runner {
namespace {

namespace fs = std::filesystem;
// A real collection document is a few MiB; a helper past this is broken or
// hostile, and keeping its output would exhaust memory.
constexpr size_t kMaxStandardOutput = 64 * kMiB;
constexpr const char* kOutputTooLarge = "Scanner helper output exceeds 64 MiB";
// Standard error is only ever quoted in an error text: a little is kept, the
// rest counted and dropped, and the quote is shorter still.
constexpr size_t kKeptStandardError = 64 * kKiB;
constexpr size_t kQuotedStandardError = kKiB;

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> own_executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::string trim(std::string text) {
    const char* space = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string status_text(const ChildRun& run) {
    if (run.signal) {
        const char* name = ::sigabbrev_np(*run.signal);
        return "signal: " + std::to_string(*run.signal) + (name ? " (SIG" + std::string(name) + ")" : "");
    }
    return "exit status: " + std::to_string(run.exit_code.value_or(0));
}

// The start of the helper's standard error as an error text quotes it:
// decoded, trimmed and cut to its first KiB at a character boundary.
std::string quoted_standard_error(const std::string& bytes) {
    std::string text = trim(utf8_lossy(bytes));
    if (text.size() <= kQuotedStandardError) return text;
    size_t cut = kQuotedStandardError;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return trim(text.substr(0, cut));
}

std::string seconds_text(uint64_t seconds) { return std::to_string(seconds) + ".0"; }

}  // namespace

std::optional<fs::path> find_scanner_helper_from(const std::optional<fs::path>& exe_dir) {
    const fs::path name{std::string(kScannerHelperName)};
    std::vector<fs::path> candidates;
    if (exe_dir) {
        const fs::path& d = *exe_dir;
        candidates = {d / name, d / "bin" / name, d / "resources" / "bin" / name};
        if (d.has_parent_path() && d.parent_path() != d) {
            const fs::path p = d.parent_path();
            candidates.push_back(p / "Resources" / "bin" / name);
            candidates.push_back(p / "Resources" / name);
        }
    }
    if (const char* configured = ::secure_getenv(kScannerHelperEnv); configured && *configured)
        candidates.emplace_back(configured);
    for (const fs::path& candidate : candidates)
        if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

std::optional<fs::path> find_scanner_helper() { return find_scanner_helper_from(own_executable_dir()); }

Result<std::string> run_scanner_helper(const fs::path& helper, const std::vector<std::string>& args,
                                       uint64_t timeout_seconds) {
    ChildCommand command;
    command.program = helper.string();
    command.args = args;
    command.standard_output = ChildStream::Pipe;
    command.standard_error = ChildStream::Pipe;
    // A group of its own, so the time-out can end the helper and anything it
    // started.
    command.own_process_group = true;
    command.output_cap = kMaxStandardOutput;
    command.error_cap = kKeptStandardError;
    command.end_when_output_cut = true;
    command.timeout = std::chrono::seconds(timeout_seconds);
    // Quitting or restarting the program ends the helper's group from now on.
    command.on_started = note_helper_group;
    ChildRun run = run_child(command);
    // The run is over: what the helper left in its group ends with it.
    if (run.pid > 0) end_helper_group(run.pid);

    if (run.error) {
        switch (run.error->step) {
            case ChildStep::Pipe:
            case ChildStep::Start:
                return make_error("Failed to spawn helper: " + os_error_text(run.error->os_error));
            case ChildStep::Wait:
                return make_error("Failed to wait for scanner helper: " + os_error_text(run.error->os_error));
            case ChildStep::WriteInput:
            case ChildStep::Read:
                break;
        }
    }
    if (run.timed_out)
        return make_error("Scanner helper execution timed out (" + seconds_text(timeout_seconds) + "s)");
    // Also when the helper ended before the run saw its output pass the cap.
    if (run.output_cut) return make_error(kOutputTooLarge);
    if (run.error) return make_error(os_error_text(run.error->os_error));
    if (run.exit_code == 0) return utf8_lossy(run.standard_output);
    return make_error("Scanner helper exited with " + status_text(run) + ": " +
                      quoted_standard_error(run.standard_error));
}

}  // namespace tarnwick::scanner_runner
