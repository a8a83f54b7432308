// get_card_pool as the command table calls it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "card_pool/summon_context.hpp"
#include "shell/shell.hpp"

namespace tarnwick::card_pool {

// The arguments are decoded on the main thread; the resolution, which may
// scan the whole card catalogue, runs on the task pool so the windows never
// wait for it.
void get_card_pool_command(const shell::CommandRequest& request, std::string card_id, std::string format,
                           std::optional<std::vector<std::string>> deck_cards,
                           std::optional<SummonPoolContext> context);

}  // namespace tarnwick::card_pool
