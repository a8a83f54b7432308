// run_child and start_child with real child processes: the shell stands in
// for every program.
#include "base/child_process.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/test_support.hpp"
#include "support/x_session.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

ChildCommand shell(const std::string& script) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    command.standard_output = ChildStream::Pipe;
    command.standard_error = ChildStream::Pipe;
    return command;
}

// True when this process has no child left, not even an unreaped one.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// The process is gone or a zombie (whoever adopted it may be slow to reap).
bool process_ended(pid_t pid) {
    std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

pid_t pid_in(const fs::path& file) {
    EXPECT_TRUE(testing::wait_until([&] { return !testing::read_text(file).empty(); }, 5.0));
    return static_cast<pid_t>(std::stol(testing::read_text(file)));
}

TEST(RunChild, ExitStreamsInputAndEnvironment) {
    TempDir dir;
    struct Case {
        std::string name;
        ChildCommand command;
        std::optional<int> exit_code;
        std::optional<int> signal;
        std::string output;
        std::string error_output;
    };
    ChildCommand with_input = shell("cat; echo end");
    with_input.standard_input = ChildStream::Pipe;
    with_input.input = "line one\nline two";
    ChildCommand with_environment = shell("echo \"$TARNWICK_CHILD_A $PATH\"");
    with_environment.environment = {{"TARNWICK_CHILD_A", "a b"}, {"PATH", "/nowhere"}};
    ChildCommand only_given = shell("");
    only_given.program = "/usr/bin/env";
    only_given.args = {};
    only_given.environment = {{"TARNWICK_CHILD_A", "a"}};
    only_given.only_given_environment = true;
    ChildCommand in_folder = shell("pwd");
    in_folder.working_directory = dir.path();
    ChildCommand looked_up = shell("echo found");
    looked_up.program = "sh";
    looked_up.lookup = ProgramLookup::SearchPath;
    looked_up.search_path = "/nowhere::/bin";
    ChildCommand null_input = shell("cat");
    null_input.standard_input = ChildStream::Null;
    const Case cases[] = {
        {"exit code", shell("exit 7"), 7, std::nullopt, "", ""},
        {"both streams", shell("printf out; printf err >&2"), 0, std::nullopt, "out", "err"},
        {"signal", shell("echo before; kill -TERM $$"), std::nullopt, SIGTERM, "before\n", ""},
        {"input then end of file", with_input, 0, std::nullopt, "line one\nline twoend\n", ""},
        {"empty input from /dev/null", null_input, 0, std::nullopt, "", ""},
        {"environment added and replaced", with_environment, 0, std::nullopt, "a b /nowhere\n", ""},
        {"only the given environment", only_given, 0, std::nullopt, "TARNWICK_CHILD_A=a\n", ""},
        {"working folder", in_folder, 0, std::nullopt, fs::canonical(dir.path()).string() + "\n", ""},
        {"found in the search path", looked_up, 0, std::nullopt, "found\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run = run_child(c.command);
        EXPECT_FALSE(run.error) << static_cast<int>(run.error->step) << " " << run.error->os_error;
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(run.standard_output, c.output);
        EXPECT_EQ(run.standard_error, c.error_output);
        EXPECT_FALSE(run.timed_out || run.output_cut || run.error_cut);
        EXPECT_TRUE(no_children_left());
    }
}

TEST(RunChild, ProgramsThatCannotStartGiveTheStepAndTheSystemsNumber) {
    struct Case {
        std::string name;
        ChildCommand command;
        int os_error;
    };
    ChildCommand missing = shell("");
    missing.program = "/nonexistent/tarnwick-child";
    ChildCommand not_in_path = shell("");
    not_in_path.program = "tarnwick-no-such-program";
    not_in_path.lookup = ProgramLookup::OurPath;
    ChildCommand not_in_folders = shell("");
    not_in_folders.program = "sh";
    not_in_folders.lookup = ProgramLookup::SearchPath;
    not_in_folders.search_path = "/nonexistent";
    TempDir dir;
    testing::write_text(dir.path() / "plain", "echo never\n");
    ChildCommand not_executable = shell("");
    not_executable.program = (dir.path() / "plain").string();
    const Case cases[] = {
        {"missing path", missing, ENOENT},
        {"missing in our PATH", not_in_path, ENOENT},
        {"missing in the search path", not_in_folders, ENOENT},
        {"not executable", not_executable, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool started = false;
        ChildCommand command = c.command;
        command.on_started = [&](pid_t) { started = true; };
        ChildRun run = run_child(command);
        ASSERT_TRUE(run.error);
        EXPECT_EQ(run.error->step, ChildStep::Start);
        EXPECT_EQ(run.error->os_error, c.os_error);
        EXPECT_EQ(run.pid, -1);
        EXPECT_FALSE(started);
        EXPECT_FALSE(run.exit_code || run.signal);
    }
}

TEST(RunChild, InputAndOutputLargerThanAPipeFlowBothWays) {
    // cat writes back while we still write: a run that wrote all input
    // before reading would block on both full pipes.
    ChildCommand command = shell("cat; head -c 300000 /dev/zero >&2");
    command.standard_input = ChildStream::Pipe;
    command.input = std::string(1 << 20, 'x');
    pid_t started = 0;
    command.on_started = [&](pid_t pid) { started = pid; };
    ChildRun run = run_child(command);
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.standard_output, command.input);
    EXPECT_EQ(run.standard_error.size(), 300000u);
    EXPECT_EQ(started, run.pid);
}

TEST(RunChild, AChildThatStopsReadingFailsTheWriteButIsStillWaitedFor) {
    ChildCommand command = shell("exit 4");
    command.standard_input = ChildStream::Pipe;
    command.input = std::string(4 << 20, 'x');
    ChildRun run = run_child(command);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->step, ChildStep::WriteInput);
    EXPECT_EQ(run.error->os_error, EPIPE);
    EXPECT_EQ(run.exit_code, 4);
    // The SIGPIPE of the write was held back and taken off: this process
    // lives on with its signal mask as before.
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    EXPECT_TRUE(no_children_left());
}

TEST(RunChild, CapsKeepTheStartAndCountTheRest) {
    struct Case {
        std::string name;
        std::string script;
        bool end_when_output_cut;
        std::optional<int> exit_code;
        std::optional<int> signal;
    };
    const Case cases[] = {
        // Drained to the end, the rest dropped, the child exits by itself.
        {"kept going", "head -c 1000000 /dev/zero | tr '\\0' o; head -c 1000000 /dev/zero >&2; exit 2", false,
         2, std::nullopt},
        // Endless output, also from a grandchild, ends with the group.
        {"ended at the cap", "(cat /dev/zero &); cat /dev/zero", true, std::nullopt, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildCommand command = shell(c.script);
        command.output_cap = 1000;
        command.error_cap = 10;
        command.end_when_output_cut = c.end_when_output_cut;
        command.own_process_group = true;
        command.timeout = 30s;
        ChildRun run = run_child(command);
        EXPECT_FALSE(run.error);
        EXPECT_TRUE(run.output_cut);
        EXPECT_EQ(run.standard_output.size(), 1000u);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_FALSE(run.timed_out);
        if (!c.end_when_output_cut) {
            EXPECT_EQ(run.standard_output, std::string(1000, 'o'));
            EXPECT_TRUE(run.error_cut);
            EXPECT_EQ(run.standard_error.size(), 10u);
        }
        EXPECT_TRUE(testing::wait_until([&] { return ::kill(-run.pid, 0) != 0; }, 5.0));
        EXPECT_TRUE(no_children_left());
    }
}

TEST(RunChild, TimeOutEndsTheGroupAndWhatHoldsThePipes) {
    struct Case {
        std::string name;
        std::string script;  // writes the grandchild's id to $1
        bool timed_out;
        std::optional<int> signal;
        std::string output;
    };
    const Case cases[] = {
        // The child and its grandchild both run past the time-out.
        {"child still running", "sleep 100 & echo $! > \"$1\"; echo started; sleep 100", true, SIGKILL,
         "started\n"},
        // The child ended at once; its grandchild held the pipes until the
        // time-out ended the group, and the child's output still counts.
        {"grandchild holds the pipes", "sleep 100 & echo $! > \"$1\"; echo done", false, std::nullopt,
         "done\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path grandchild_file = dir.path() / "grandchild";
        ChildCommand command = shell(c.script);
        command.args = {"-c", c.script, "sh", grandchild_file.string()};
        command.own_process_group = true;
        command.timeout = 1s;
        auto start = std::chrono::steady_clock::now();
        ChildRun run = run_child(command);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(run.error);
        EXPECT_EQ(run.timed_out, c.timed_out);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(run.exit_code.has_value(), !c.timed_out);
        EXPECT_EQ(run.standard_output, c.output);
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 5s);
        const pid_t grandchild = pid_in(grandchild_file);
        EXPECT_TRUE(testing::wait_until([&] { return process_ended(grandchild); }, 5.0));
        EXPECT_TRUE(no_children_left());
    }
}

// How the run in a PID namespace of its own ended (its exit status).
enum NamespaceOutcome { kLeaderAlive = 0, kLeaderKilled = 1, kSetupFailed = 2 };

// Runs in a fresh PID namespace as its first process. A child ends at once
// while what it left, in a session of its own, holds its output until the
// time-out; once the child has ended, the next process id is steered onto
// the child's (ns_last_pid), and the process that gets the next id makes
// itself a group leader. The time-out that ends the child's group must leave
// that leader alone.
int leader_after_time_out() {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", 0, nullptr) != 0)
        return kSetupFailed;
    TempDir dir;
    const fs::path in_own_session = dir.path() / "in-own-session";
    // The note is written once the holder has left the child's group, which
    // keeps the child's id taken until then.
    const std::string script = "setsid sh -c 'echo > \"$0\"; exec sleep 30' \"$1\" & exit 0";
    ChildCommand command = shell(script);
    command.args = {"-c", script, "sh", in_own_session.string()};
    command.own_process_group = true;
    command.timeout = 2s;
    std::atomic<pid_t> child{0};
    command.on_started = [&](pid_t pid) { child = pid; };
    std::thread run([&] { (void)run_child(command); });
    bool ended = testing::wait_until(
        [&] { return child != 0 && fs::exists(in_own_session) && process_ended(child); }, 60.0);
    // Room for the run to reap the child, as it may on a busy machine.
    const std::string entry = "/proc/" + std::to_string(child.load());
    (void)testing::wait_until([&] { return !fs::exists(entry); }, 0.5);
    std::ofstream("/proc/sys/kernel/ns_last_pid") << child - 1 << std::flush;
    pid_t leader = ::fork();
    if (leader == 0) {
        ::signal(SIGTERM, SIG_DFL);
        ::setpgid(0, 0);
        ::pause();
        ::_exit(0);
    }
    if (leader > 0) ::setpgid(leader, leader);
    run.join();
    if (!ended || leader < 0) return kSetupFailed;
    // A SIGKILL sent by the time-out may not have taken effect yet: it comes
    // before this SIGTERM and names the end.
    ::kill(leader, SIGTERM);
    auto status = wait_for_child(leader);
    if (!status || !WIFSIGNALED(*status)) return kSetupFailed;
    return WTERMSIG(*status) == SIGKILL ? kLeaderKilled : kLeaderAlive;
}

TEST(RunChild, TimeOutLeavesALeaderThatTookTheEndedChildsIdAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "steering process ids takes root: a PID namespace of our own";
    pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        // Single-threaded here, as unsharing the mount namespace requires.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(kSetupFailed);
        pid_t first = ::fork();
        if (first == 0) ::_exit(leader_after_time_out());
        auto status = first > 0 ? wait_for_child(first) : std::nullopt;
        ::_exit(status && WIFEXITED(*status) ? WEXITSTATUS(*status) : kSetupFailed);
    }
    auto status = wait_for_child(outer);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), kLeaderAlive)
        << (WEXITSTATUS(*status) == kLeaderKilled ? "the time-out killed a group that was not the child's"
                                                  : "the namespace could not be set up");
    EXPECT_TRUE(no_children_left());
}

TEST(RunChild, TimeOutWithoutPipesOrGroupKillsTheChild) {
    ChildCommand command;
    command.program = "/bin/sleep";
    command.args = {"100"};
    command.timeout = 200ms;
    ChildRun run = run_child(command);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_TRUE(no_children_left());
}

TEST(StartChild, ALongLivedChildIsReadEndedAndReapedByItsCaller) {
    ChildCommand command = shell("echo ready; exec sleep 100");
    command.standard_error = ChildStream::Null;
    command.own_process_group = true;
    StartedChild child = start_child(command);
    ASSERT_FALSE(child.error);
    EXPECT_EQ(child.standard_input, -1);
    EXPECT_EQ(child.standard_error, -1);
    ASSERT_GE(child.standard_output, 0);
    char line[6] = {};
    ASSERT_EQ(::read(child.standard_output, line, 6), 6);
    EXPECT_EQ(std::string(line, 6), "ready\n");
    EXPECT_EQ(::getpgid(child.pid), child.pid);
    EXPECT_FALSE(child_has_ended(child.pid));
    EXPECT_FALSE(reap_if_ended(child.pid));

    kill_child(child.pid, true);
    ASSERT_TRUE(testing::wait_until([&] { return child_has_ended(child.pid); }, 5.0));
    // Seen as ended, yet not reaped: its id is still ours to wait for.
    auto status = wait_for_child(child.pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    ::close(child.standard_output);
    EXPECT_TRUE(no_children_left());
}

TEST(StartChild, ReapInBackgroundLeavesNoZombie) {
    ChildCommand command;
    command.program = "true";
    command.lookup = ProgramLookup::OurPath;
    StartedChild child = start_child(command);
    ASSERT_FALSE(child.error);
    ASSERT_TRUE(reap_in_background(child.pid));
    // Gone from the process table: reaped, not left a zombie.
    const fs::path entry = "/proc/" + std::to_string(child.pid);
    EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(entry); }, 5.0));
}

}  // namespace
}  // namespace tarnwick
