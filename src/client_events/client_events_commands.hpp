// The usage events' commands as the command table calls them.
#pragma once

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick::client_events {

Result<shell::Json> get_client_events_enabled_command(const shell::CommandRequest& request);
// Answers null once the choice is stored.
Result<shell::Json> set_client_events_enabled_command(const shell::CommandRequest& request, bool enabled);
// Answers null.
Result<shell::Json> record_pack_advice_view_command(const shell::CommandRequest& request);

}  // namespace tarnwick::client_events
