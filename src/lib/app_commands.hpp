// The application's own commands as the command table calls them: the ones
// that read its configuration (version, identifier) or its tray, and the
// self-updater's three, which need the version and identifier too.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

void exit_app_command(shell::CommandRequest& request, const shell::AppHandle& app);
Result<shell::Json> get_app_version_command(const shell::CommandRequest& request,
                                            const shell::AppHandle& app);
Result<shell::Json> show_badge_context_menu_command(const shell::CommandRequest& request,
                                                    const shell::AppHandle& app);

// The check and the download are network work and the installation waits on
// child processes: all three are rows that run on the blocking pool.
Result<shell::Json> check_app_update_command(const shell::CommandRequest& request,
                                             const shell::AppHandle& app,
                                             std::optional<std::string> manifest_url);
Result<shell::Json> download_app_update_command(const shell::CommandRequest& request,
                                                const shell::AppHandle& app, std::string url,
                                                std::string version);
// On success the program restarts from the new bundle and never answers.
Result<shell::Json> install_and_restart_command(const shell::CommandRequest& request,
                                                const shell::AppHandle& app, std::string installer_path);

}  // namespace tarnwick
