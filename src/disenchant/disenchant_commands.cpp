#include "disenchant/disenchant_commands.hpp"

#include <atomic>
#include <utility>

namespace tarnwick::disenchant {
namespace {

Result<Json> set_assist_flag(std::atomic<bool>& flag) {
    flag.store(true, std::memory_order_release);
    return Json(nullptr);
}

}  // namespace

Result<Json> advance_assist_command(const shell::CommandRequest&, const AssistFlags& flags) {
    return set_assist_flag(*flags.advance_requested);
}

Result<Json> cancel_disenchant_command(const shell::CommandRequest&, const AssistFlags& flags) {
    return set_assist_flag(*flags.cancel_requested);
}

Result<Json> skip_assist_command(const shell::CommandRequest&, const AssistFlags& flags) {
    return set_assist_flag(*flags.skip_requested);
}

Result<Json> start_disenchant_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                      const AssistFlags& flags, DisenchantPlan plan,
                                      std::optional<std::string> mode, std::optional<std::string> lang,
                                      std::optional<uint64_t> refund_deadline) {
    return start_disenchant(app, flags, std::move(plan), std::move(mode), std::move(lang), refund_deadline);
}

Result<shell::JsonText> evaluate_aggressive_command(const shell::CommandRequest&, const SharedCards& cards,
                                                    const std::vector<collection::Deck>& decks,
                                                    const AggressiveStrategyConfig& config) {
    return shell::JsonText{disenchant_plan_json_text(evaluate_aggressive(*cards, decks, config))};
}

Result<shell::JsonText> evaluate_safe_command(const shell::CommandRequest&, const SharedCards& cards,
                                              const SafeStrategyConfig& config) {
    return shell::JsonText{disenchant_plan_json_text(evaluate_safe(*cards, config))};
}

}  // namespace tarnwick::disenchant
