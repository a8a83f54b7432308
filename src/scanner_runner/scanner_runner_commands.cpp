/*
 * Adapts the blocking authorization for the command table, passing its error text through
 * unchanged.
 */
#include "scanner_runner/scanner_runner_commands.hpp"

#include "scanner_runner/authorize.hpp"

namespace tarnwick::scanner_runner {

Result<shell::Json> authorize_game_reader_command(const shell::CommandRequest&) {
    TRY(authorize_game_reader());
    return shell::Json(nullptr);
}

}  // namespace tarnwick::scanner_runner
