// The card data's commands as the command table calls them.
#pragma once

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick::card_data {

Result<shell::Json> get_card_data_status_command(const shell::CommandRequest& request);
// Downloads what changed (everything with `force`); waits on the network, so
// its row runs on the blocking pool.
Result<shell::Json> sync_card_data_command(const shell::CommandRequest& request, const shell::AppHandle& app,
                                           bool force);

}  // namespace tarnwick::card_data
