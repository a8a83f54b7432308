#include "disenchant/disenchant_commands.hpp"

#include <atomic>
#include <utility>

#include "base/digest.hpp"
#include "base/runtime.hpp"

namespace tarnwick::disenchant {
namespace {

// The plan's text (as disenchant_plan_json_text writes it), or, for a page
// that names the digest of the plan it holds and would get the same plan
// again, only that it is unchanged. Without a digest named the answer is the
// plan alone.
shell::JsonText plan_answer(std::string text, const std::optional<std::string>& known_digest) {
    if (!known_digest) return shell::JsonText{std::move(text)};
    const std::string digest = md5_hex(text);
    if (digest == *known_digest)
        return shell::JsonText{R"({"unchanged":true,"plan_digest":")" + digest + "\"}"};
    // The digest joins the plan as a last member; readers of a plan pass
    // over members they do not know.
    text.pop_back();
    text += R"(,"plan_digest":")" + digest + "\"}";
    return shell::JsonText{std::move(text)};
}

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
                                                    const AggressiveStrategyConfig& config,
                                                    const std::optional<std::string>& plan_digest) {
    return plan_answer(evaluate_aggressive_json_text(*cards, decks, config, runtime::work_memory()), plan_digest);
}

Result<shell::JsonText> evaluate_safe_command(const shell::CommandRequest&, const SharedCards& cards,
                                              const SafeStrategyConfig& config,
                                              const std::optional<std::string>& plan_digest) {
    return plan_answer(evaluate_safe_json_text(*cards, config, runtime::work_memory()), plan_digest);
}

}  // namespace tarnwick::disenchant
