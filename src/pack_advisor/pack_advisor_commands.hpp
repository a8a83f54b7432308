// get_pack_advisor_data as the command table calls it.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"
#include "shell/shell.hpp"

namespace tarnwick::pack_advisor {

// The advice for these cards, or for the cached collection's.
Result<shell::Json> get_pack_advisor_data_command(const shell::CommandRequest& request,
                                                  std::optional<std::vector<collection::Card>> cards);

}  // namespace tarnwick::pack_advisor
