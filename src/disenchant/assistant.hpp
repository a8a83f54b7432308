// The disenchant assistant: walks the player through a plan inside the game,
// one card at a time. For each card it copies the name to the clipboard,
// brings the game forward and tells the front end (event
// "automation-progress") to paste and disenchant, then waits until the
// player goes on, skips or cancels. It never acts in the game itself.
//
// start_disenchant checks the plan and starts the wizard on a thread of its
// own; advance, skip and cancel only raise flags that the wizard polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/shared_flag.hpp"
#include "disenchant/plan.hpp"
#include "shell/shell.hpp"

namespace tarnwick::disenchant {

// The four flags of the application state the assistant works with.
struct AssistFlags {
    SharedFlag assistant_running;
    SharedFlag cancel_requested;
    SharedFlag advance_requested;
    SharedFlag skip_requested;
};

inline constexpr std::chrono::milliseconds kWizardPollInterval{100};
inline constexpr const char* kDefaultAssistMode = "assist";

inline constexpr const char* kRefundExpiredText =
    "退款期限已截止，请刷新分解建议 / Refund expired; refresh the advice";
inline constexpr const char* kRefundListChangedText =
    "退款名单已变更，请刷新分解建议 / Refund list changed; refresh the advice";
inline constexpr const char* kSceneWarningText =
    "⚠️ "
    "场景检测未通过：当前未处于【我的收藏】界面！请先进入游戏内【我的收藏】再启动分解";

// The payload of "automation-progress".
struct AutomationProgress {
    bool is_active = false;
    uint32_t current_step = 0;
    uint32_t total_steps = 0;
    std::string current_card_name;
    std::optional<std::string> current_card_name_en;
    uint32_t gained_dust = 0;
    bool is_paused = false;
    std::string log_message;
    std::optional<std::string> mode;
    bool is_waiting_user_confirm = false;
};

Json automation_progress_json(const AutomationProgress& progress);

// What the wizard thread owns for one run.
struct WizardJob {
    std::optional<uint64_t> refund_deadline;
    shell::AppHandle app;
    std::vector<DisenchantTarget> targets;
    std::string mode;
    std::optional<std::string> lang;
    AssistFlags flags;
};

// The command: null when the wizard started (or one already runs), else the
// refusal's text. Checks in order: the deadline has not passed, every target
// is still in an open refund window ending no earlier than the deadline (only
// with a deadline), and the game shows its collection.
Result<Json> start_disenchant(const shell::AppHandle& app, const AssistFlags& flags, DisenchantPlan plan,
                              std::optional<std::string> mode, std::optional<std::string> lang,
                              std::optional<uint64_t> refund_deadline);

// The wizard thread's body: runs the plan to its end and sends the closing
// event; assistant_running is false again before that event goes out.
void run_disenchant_wizard(WizardJob job);

}  // namespace tarnwick::disenchant
