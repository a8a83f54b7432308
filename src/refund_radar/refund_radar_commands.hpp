// The refund radar's commands as the command table calls them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"
#include "shell/shell.hpp"

namespace tarnwick::refund_radar {

// The radar for these cards, or for the cached collection's.
Result<shell::Json> get_nerf_radar_data_command(const shell::CommandRequest& request,
                                                std::optional<std::vector<collection::Card>> cards);
// Downloads the nerf list from the configured storage; waits on the network.
Result<shell::Json> sync_nerf_radar_data_command(const shell::CommandRequest& request,
                                                 const shell::AppHandle& app);
// Waits for the clipboard and the window manager: its row runs on the
// blocking pool.
Result<shell::Json> locate_refund_in_hearthstone_command(const shell::CommandRequest& request,
                                                         const shell::AppHandle& app,
                                                         const std::optional<std::string>& lang);

}  // namespace tarnwick::refund_radar
