// The disenchant assistant's commands as the command table calls them: the
// wizard's start and its three controls, and the two strategies.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"
#include "disenchant/assistant.hpp"
#include "disenchant/plan.hpp"
#include "shell/shell.hpp"

namespace tarnwick::disenchant {

// The controls answer null at once: the running wizard reads their flags.
Result<Json> advance_assist_command(const shell::CommandRequest& request, const AssistFlags& flags);
Result<Json> cancel_disenchant_command(const shell::CommandRequest& request, const AssistFlags& flags);
Result<Json> skip_assist_command(const shell::CommandRequest& request, const AssistFlags& flags);

// The start probes the game's scene (child processes), so its row runs on the
// blocking pool; it meets the wizard and the other three commands only in
// the atomic flags.
Result<Json> start_disenchant_command(const shell::CommandRequest& request, const shell::AppHandle& app,
                                      const AssistFlags& flags, DisenchantPlan plan,
                                      std::optional<std::string> mode, std::optional<std::string> lang,
                                      std::optional<uint64_t> refund_deadline);

// The plans answer as text written directly: a full collection's plan holds
// thousands of targets. The cards may be a list the page sent with an
// earlier call, shared with it. A page that holds a plan of the same
// settings names its digest (`planDigest`): when the new plan is the same,
// the answer is {"unchanged":true,"plan_digest":…} in place of thousands of
// targets the page has already; otherwise the plan carries its digest as a
// last member, "plan_digest". Without `planDigest` the answer is the plan
// alone.
using SharedCards = std::shared_ptr<const std::vector<collection::Card>>;
Result<shell::JsonText> evaluate_aggressive_command(const shell::CommandRequest& request,
                                                    const SharedCards& cards,
                                                    const std::vector<collection::Deck>& decks,
                                                    const AggressiveStrategyConfig& config,
                                                    const std::optional<std::string>& plan_digest);
Result<shell::JsonText> evaluate_safe_command(const shell::CommandRequest& request, const SharedCards& cards,
                                              const SafeStrategyConfig& config,
                                              const std::optional<std::string>& plan_digest);

}  // namespace tarnwick::disenchant
