#include "game/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/child_process.hpp"
#include "base/file_read.hpp"
#include "base/os_error.hpp"

namespace tarnwick::game {
namespace {

Error errno_error(const std::string& what, int err) { return make_error(what + ": " + os_error_text(err)); }

// pgrep's exit status 1 means "nothing matched"; 2 and 3 mean it failed.
constexpr int kPgrepFound = 0;
constexpr int kPgrepNoneFound = 1;

constexpr const char* kTestAncestorVariable = "TARNWICK_TEST_GAME_ANCESTOR";
// A chain of parents longer than this is read as not descending: it can only
// come from ids reused while the walk ran.
constexpr int kMaxAncestry = 4096;
constexpr uint32_t kInitPid = 1;

// The process ids that may count as the game: all of them, or with the test
// variable set, those descending from the process it names (0 when the value
// is not a process id, which no process descends from).
std::optional<uint32_t> test_ancestor() {
    const char* value = ::secure_getenv(kTestAncestorVariable);
    if (value == nullptr) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long pid = std::strtoul(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || pid == 0 || pid > UINT32_MAX) return 0u;
    return static_cast<uint32_t>(pid);
}

// The parent's id from /proc/<pid>/stat. The state and the parent follow the
// process name in parentheses, which may itself hold ")".
std::optional<uint32_t> parent_of(uint32_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat", 4 * kKiB);
    if (!stat) return std::nullopt;
    const std::string& text = *stat;
    size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // ") S 1234 ...": skip the state to reach the parent.
    size_t parent_at = text.find(' ', close + 2);
    if (parent_at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    unsigned long parent = std::strtoul(text.c_str() + parent_at + 1, &end, 10);
    if (end == text.c_str() + parent_at + 1 || parent > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(parent);
}

bool descends_from(uint32_t pid, uint32_t ancestor) {
    if (ancestor == 0) return false;
    for (int step = 0; step < kMaxAncestry; ++step) {
        auto parent = parent_of(pid);
        if (!parent) return false;
        if (*parent == ancestor) return true;
        if (*parent <= kInitPid) return false;
        pid = *parent;
    }
    return false;
}

Result<std::vector<uint32_t>> probe_by_name(const char* name) {
    auto run = run_program("pgrep", {"-i", name}, kPgrepTimeout);
    if (!run) return std::move(run).take_error();
    if (run->exit_status == kPgrepNoneFound) return std::vector<uint32_t>{};
    if (run->exit_status != kPgrepFound)
        return make_error("pgrep exited with status " + std::to_string(run->exit_status));
    std::vector<uint32_t> pids = parse_pid_lines(run->standard_output);
    if (auto ancestor = test_ancestor())
        std::erase_if(pids, [&](uint32_t pid) { return !descends_from(pid, *ancestor); });
    return pids;
}

}  // namespace

Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  std::optional<std::chrono::milliseconds> timeout) {
    ChildCommand command;
    command.program = program;
    command.args = args;
    command.lookup = ProgramLookup::OurPath;
    command.standard_input = ChildStream::Null;
    command.standard_output = ChildStream::Pipe;
    command.standard_error = ChildStream::Null;
    // A run cut short must not leave behind what the program started (a
    // wrapper's own children) holding its output.
    command.own_process_group = timeout.has_value();
    command.timeout = timeout;
    ChildRun run = run_child(command);
    if (run.error) {
        switch (run.error->step) {
            case ChildStep::Pipe:
                return errno_error("pipe", run.error->os_error);
            case ChildStep::Start:
                return errno_error("failed to start " + program, run.error->os_error);
            case ChildStep::Wait:
                return errno_error("failed to wait for " + program, run.error->os_error);
            // A failed read ends the output where it stopped; the exit status still tells.
            case ChildStep::WriteInput:
            case ChildStep::Read:
                break;
        }
    }
    if (run.timed_out)
        return make_error(program + " did not end within " + std::to_string(timeout->count()) + " ms");
    if (!run.exit_code) return make_error(program + " was ended by a signal");
    ProgramOutput output;
    output.exit_status = *run.exit_code;
    output.standard_output = std::move(run.standard_output);
    return output;
}

std::vector<uint32_t> parse_pid_lines(const std::string& output) {
    std::vector<uint32_t> ids;
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
        if (!line.empty() && line.front() == '+') line.remove_prefix(1);
        bool valid = !line.empty();
        uint64_t value = 0;
        for (char c : line) {
            if (c < '0' || c > '9') {
                valid = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
            if (value > UINT32_MAX) {
                valid = false;
                break;
            }
        }
        if (valid && value <= UINT32_MAX) {
            auto id = static_cast<uint32_t>(value);
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        start = end + 1;
    }
    return ids;
}

Result<std::vector<uint32_t>> probe_game_pids() {
    auto first = probe_by_name("Hearthstone");
    if (first && !first->empty()) return first;
    auto second = probe_by_name("炉石传说");
    if (second && !second->empty()) return second;
    // Neither name found a game; that is an answer only when both runs worked.
    if (!first) return first;
    return second;
}

std::vector<uint32_t> find_game_pids() {
    auto pids = probe_game_pids();
    if (!pids) return {};
    return std::move(pids).value();
}

}  // namespace tarnwick::game
