// Child processes of the installer: one command at a time, its output
// captured, waited for to its end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::updater {

// The folders the installer's programs are looked up in; the same list is
// the PATH the children see.
inline constexpr std::string_view kSystemSearchPath = "/usr/bin:/bin";

struct StepCommand {
    std::string program;  // a path, or a name looked up in `search_path`
    std::vector<std::string> args;
    std::string search_path{kSystemSearchPath};
};

struct StepOutput {
    std::optional<int> exit_status;  // none when a signal ended it
    std::string standard_output;
    std::string standard_error;
};

// Runs the command with standard input on /dev/null and an environment of
// PATH (`search_path`) alone, and waits for it. Fails
// with the system's text only when it cannot be started.
Result<StepOutput> run_captured(const StepCommand& command);

// Decoded as UTF-8 with invalid bytes replaced, trimmed of white space.
std::string decode_trimmed(std::string_view bytes);

// Runs the command as one step of the installation: its standard output on
// success; "{message}: {detail}" on failure, the detail being the system's
// text when it cannot be started, or its trimmed standard error when it ends
// other than with status 0.
Result<std::string> run_install_step(std::string_view message, const StepCommand& command);

}  // namespace tarnwick::updater
