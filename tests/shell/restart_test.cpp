// Restarting: hooks run in order before the new image replaces the process,
// the new image gets this process's arguments, and a relaunch that cannot
// happen ends the process with status 1. Each case runs in a forked child,
// since a restart never returns.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "shell/shell.hpp"
#include "support/test_support.hpp"

namespace tarnwick::shell {
namespace {

// Forks; the child restarts from `executable` on its main thread after
// registering hooks that append to `log`. Answers the child's exit status.
int restart_in_child(const std::filesystem::path& executable, const std::filesystem::path& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        AppHandle app = make_test_app(Builder{}, Context{});
        auto append = [log](const char* text) {
            std::ofstream out(log, std::ios::app);
            out << text << "\n";
        };
        add_restart_hook([append] { append("first hook"); });
        add_restart_hook([] { throw std::runtime_error("a failing hook"); });
        add_restart_hook([append] { append("last hook"); });
        restart(app, executable);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(text.substr(start, end - start));
    args.erase(args.begin());
    return args;
}

TEST(Restart, RunsTheHooksThenStartsTheExecutableWithTheSameArguments) {
    testing::TempDir temp;
    const auto log = temp.path() / "log.txt";
    const auto program = temp.path() / "new-program";
    testing::write_text(program, "#!/bin/sh\necho \"started: $*\" >> '" + log.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));

    EXPECT_EQ(restart_in_child(program, log), 0);
    std::string arguments;
    for (const auto& arg : own_arguments()) arguments += (arguments.empty() ? "" : " ") + arg;
    EXPECT_EQ(testing::read_text(log), "first hook\nlast hook\nstarted: " + arguments + "\n");
}

TEST(Restart, ARelaunchThatCannotHappenEndsWithStatusOne) {
    testing::TempDir temp;
    const auto log = temp.path() / "log.txt";
    EXPECT_EQ(restart_in_child(temp.path() / "missing-program", log), 1);
    EXPECT_EQ(testing::read_text(log), "first hook\nlast hook\n");
}

}  // namespace
}  // namespace tarnwick::shell
