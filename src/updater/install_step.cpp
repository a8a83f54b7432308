#include "updater/install_step.hpp"

#include <cstring>

#include "base/child_process.hpp"
#include "base/utf8.hpp"

namespace tarnwick::updater {

Result<StepOutput> run_captured(const StepCommand& command) {
    ChildCommand child;
    child.program = command.program;
    child.args = command.args;
    child.lookup = ProgramLookup::SearchPath;
    child.search_path = command.search_path;
    // A fixed environment of our own: the elevation tool passes it on to
    // what it runs with rights, so nothing of the player's may be in it.
    child.environment = {{"PATH", command.search_path}};
    child.only_given_environment = true;
    child.standard_input = ChildStream::Null;
    child.standard_output = ChildStream::Pipe;
    child.standard_error = ChildStream::Pipe;
    ChildRun run = run_child(child);
    // A failed read only ends what is captured; the step's status still tells.
    if (run.error && run.error->step != ChildStep::Read)
        return make_error(std::strerror(run.error->os_error));
    StepOutput output;
    output.exit_status = run.exit_code;
    output.standard_output = std::move(run.standard_output);
    output.standard_error = std::move(run.standard_error);
    return output;
}

std::string decode_trimmed(std::string_view bytes) {
    const std::string text = utf8_lossy(bytes);
    const char* space = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

Result<std::string> run_install_step(std::string_view message, const StepCommand& command) {
    auto ran = run_captured(command);
    if (!ran.ok()) return make_error(std::string(message) + ": " + ran.error());
    if (ran->exit_status != 0)
        return make_error(std::string(message) + ": " + decode_trimmed(ran->standard_error));
    return std::move(ran->standard_output);
}

}  // namespace tarnwick::updater
