#include "disenchant/system_tools.hpp"

#include <cstdlib>
#include <string>

#include "base/child_process.hpp"
#include "base/os_error.hpp"
#include "game/game_window.hpp"

namespace tarnwick::disenchant {
namespace {

std::optional<std::string> setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The tool found through PATH, with its streams shared with us unless the
// text goes to its standard input.
ChildCommand tool_command(const std::string& tool) {
    ChildCommand command;
    command.program = tool;
    command.lookup = ProgramLookup::OurPath;
    return command;
}

// A run's failure to start or to be waited for, or whether the tool exited
// with status 0; a signal that ended it counts as a failure.
Result<bool> tool_succeeded(const std::string& tool, const ChildRun& run) {
    if (run.error && run.error->step == ChildStep::Start)
        return make_error("cannot start " + tool + ": " + os_error_text(run.error->os_error));
    if (run.error && run.error->step == ChildStep::Wait)
        return make_error(os_error_text(run.error->os_error));
    return run.exit_code == 0;
}

Result<void> copy_with_tool(const std::string& tool, std::string_view text) {
    ChildCommand command = tool_command(tool);
    command.standard_input = ChildStream::Pipe;
    command.input = std::string(text);
    // The tool is waited for even when the write failed.
    ChildRun run = run_child(command);
    if (run.error && run.error->step == ChildStep::Pipe)
        return make_error(std::string(kClipboardInputUnavailable));
    if (run.error && run.error->step == ChildStep::WriteInput)
        return make_error("cannot write to the clipboard tool: " + os_error_text(run.error->os_error));
    if (!TRY(tool_succeeded(tool, run))) return make_error(std::string(kClipboardCopyFailed));
    return success();
}

}  // namespace

Result<void> copy_to_clipboard(const shell::AppHandle& app, std::string_view text) {
    if (auto tool = setting(kClipboardToolEnv)) return copy_with_tool(*tool, text);
    return shell::set_clipboard_text(app, text);
}

Result<void> activate_game_window() {
    if (auto tool = setting(kActivateToolEnv)) {
        if (!TRY(tool_succeeded(*tool, run_child(tool_command(*tool)))))
            return make_error(std::string(kActivateFailed));
        return success();
    }
    if (!game::activate_current_game_window().ok()) return make_error(std::string(kActivateFailed));
    return success();
}

}  // namespace tarnwick::disenchant
