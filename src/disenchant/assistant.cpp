/*
 * Runs the disenchant wizard. start_disenchant refuses a plan in three cases: its refund deadline
 * has passed, its targets are no longer all covered by refund windows lasting to that deadline, or
 * the game is not on its collection scene. Otherwise it claims assistant_running and starts
 * run_disenchant_wizard on a detached thread. The wizard walks the targets in plan order, copies
 * each card name to the clipboard, emits an "automation-progress" event and then polls the
 * advance, skip and cancel flags until one is raised or the deadline passes. Those four atomic
 * flags are the only state the wizard shares with the commands.
 */
#include "disenchant/assistant.hpp"

#include <algorithm>
#include <thread>

#include "base/clock.hpp"
#include "base/threads.hpp"
#include "card_data/nerf_store.hpp"
#include "client_events/usage.hpp"
#include "collection/uncraftable.hpp"
#include "disenchant/system_tools.hpp"
#include "game/scene.hpp"
#include "tracker/log_watcher/power_log.hpp"

namespace tarnwick::disenchant {
namespace {

// The desktop's paste shortcut, which the step text tells the player to use.
constexpr const char* kPasteKey = "Ctrl+V";

// Holds the player-facing texts in English and Chinese; english is set once per run from the job's
// language, and every text picks its language from it.
struct WizardTexts {
    bool english = false;

    // For example, golden 1 and normal 2 give "disenchant 1 Golden & 2 Normal". With both counts
    // zero the last branch would say "disenchant 0 Normal", but the wizard skips such targets
    // before asking for an action.
    std::string action(uint32_t golden, uint32_t normal) const {
        const std::string g = std::to_string(golden);
        const std::string n = std::to_string(normal);
        if (golden > 0 && normal > 0)
            return english ? "disenchant " + g + " Golden & " + n + " Normal"
                           : "分解 " + g + " 张金色与 " + n + " 张普通";
        if (golden > 0) return english ? "disenchant " + g + " Golden" : "分解 " + g + " 张金色";
        return english ? "disenchant " + n + " Normal" : "分解 " + n + " 张普通";
    }

    // The step and total form the "3/10" counter. For example, step 3 of 10 gives "Card 3/10:
    // Copied …", and the dust shown is the target's estimate, not a confirmed amount.
    std::string step(uint32_t step, uint32_t total, const std::string& name, const std::string& action,
                     uint32_t dust) const {
        const std::string s = std::to_string(step) + "/" + std::to_string(total);
        if (english)
            return "Card " + s + ": Copied \"" + name + "\" to clipboard! Paste into search with " +
                   kPasteKey + " to " + action + " (est. +" + std::to_string(dust) + " Dust)";
        return "第 " + s + " 张：已复制卡名【" + name + "】到剪贴板！请在搜索框按 " + kPasteKey + " 粘贴并" +
               action + " (预估 +" + std::to_string(dust) + " 尘)";
    }

    std::string cancellation() const {
        return english ? "Wizard was cancelled by user" : "向导流程已被用户终止";
    }
    std::string cancelled() const { return english ? "Wizard stopped." : "向导已停止。"; }
    std::string completed(uint32_t dust) const {
        return english ? "Wizard completed. Estimated dust from confirmed actions: " + std::to_string(dust)
                       : "向导已完成。按已确认操作估算获得 " + std::to_string(dust) + " 尘";
    }
    std::string deadline_passed() const {
        return english ? "Refund expired; wizard stopped." : "退款期限已截止，向导已停止。";
    }
    std::string clipboard_failed() const {
        return english ? "Clipboard copy failed; wizard stopped." : "卡名复制失败，向导已停止。";
    }
};

// Only the exact tags "en-US" and "enUS" select English; an absent language or any other tag gives
// the Chinese texts.
bool is_english(const std::optional<std::string>& lang) {
    return lang && (*lang == "en-US" || *lang == "enUS");
}

// A clock reading before the epoch is clamped to 0 so the unsigned deadline comparisons never see
// a wrapped value.
uint64_t now_seconds() { return static_cast<uint64_t>(std::max<int64_t>(unix_time_seconds(), 0)); }

// Without a deadline nothing ever expires. A deadline equal to the current second already counts
// as passed, matching the check in start_disenchant.
bool expired(const std::optional<uint64_t>& deadline) { return deadline && *deadline <= now_seconds(); }

// Every target is in a refund window that ends no earlier than the deadline.
bool covered_by_refunds(const std::vector<DisenchantTarget>& targets, uint64_t deadline) {
    // The manifest is fetched once per call, so every target is checked against the same set of
    // refund windows.
    const card_data::NerfManifest manifest = card_data::current_nerf_manifest();
    // An empty plan or a manifest with no open refunds counts as not covered, so a start with a
    // deadline and no targets is refused with the list-changed text.
    if (targets.empty() || manifest.active_refunds.empty()) return false;
    return std::all_of(targets.begin(), targets.end(), [&](const DisenchantTarget& target) {
        return std::any_of(manifest.active_refunds.begin(), manifest.active_refunds.end(),
                           [&](const card_data::NerfPatchInfo& window) {
                               // A window that ends before the deadline cannot cover a target even
                               // if it lists the card. For example, deadline 1000 rejects a window
                               // ending at 999 and accepts one ending at 1000.
                               if (window.refund_end_timestamp < deadline) return false;
                               return std::any_of(
                                   window.cards.begin(), window.cards.end(),
                                   [&](const auto& card) { return card.id == target.card_id; });
                           });
    });
}

// A failed emit is ignored; the wizard keeps running whether or not the front end received the
// event.
void emit_progress(const shell::AppHandle& app, const AutomationProgress& progress) {
    (void)shell::emit(app, "automation-progress", automation_progress_json(progress));
}

// Ran covers both a finished plan and a cancel; the two are told apart afterwards by reading
// cancel_requested.
enum class WizardEnd { Ran, DeadlinePassed, ClipboardFailed };

// The acquire load pairs with the release stores in the commands and in start_disenchant, so a
// raised flag is seen on the wizard thread.
bool is_set(const SharedFlag& flag) { return flag->load(std::memory_order_acquire); }

}  // namespace

Json automation_progress_json(const AutomationProgress& p) {
    Json out = Json::object();
    out["is_active"] = p.is_active;
    out["current_step"] = p.current_step;
    out["total_steps"] = p.total_steps;
    out["current_card_name"] = p.current_card_name;
    // An absent English name or mode is written as JSON null rather than left out.
    out["current_card_name_en"] = p.current_card_name_en ? Json(*p.current_card_name_en) : Json(nullptr);
    out["gained_dust"] = p.gained_dust;
    out["is_paused"] = p.is_paused;
    out["log_message"] = p.log_message;
    out["mode"] = p.mode ? Json(*p.mode) : Json(nullptr);
    out["is_waiting_user_confirm"] = p.is_waiting_user_confirm;
    return out;
}

void run_disenchant_wizard(WizardJob job) {
    // Texts are fixed for the whole run; the language cannot change mid-wizard.
    const WizardTexts texts{is_english(job.lang)};
    const AssistFlags& flags = job.flags;
    const auto total = static_cast<uint32_t>(job.targets.size());
    // This is the step number of the last card the player advanced or skipped. A stopped run
    // reports it as its closing step; a finished run reports total instead.
    uint32_t last_finished_step = 0;
    uint32_t gained = 0;
    WizardEnd end = WizardEnd::Ran;

    // Captures gained by reference, so each event carries the dust confirmed so far. is_paused is
    // always sent as false.
    auto progress = [&](bool active, uint32_t step, std::string name, std::optional<std::string> name_en,
                        std::string message, bool waiting) {
        return AutomationProgress{
            active,   step,   total, std::move(name), std::move(name_en), gained, false, std::move(message),
            job.mode, waiting};
    };

    // position counts every target, skipped or not, so the step numbers shown follow plan order
    // and jump over skipped targets. The loop also ends once end leaves Ran.
    for (uint32_t position = 0; position < total && end == WizardEnd::Ran; ++position) {
        const DisenchantTarget& target = job.targets[position];
        // A cancel seen between cards emits a cancellation event at once with position, the
        // previous step, and leaves end as Ran. The closing event after the loop then says the
        // wizard stopped, so this path sends two events.
        if (is_set(flags.cancel_requested)) {
            emit_progress(job.app, progress(false, position, target.card_name, target.card_name_en,
                                            texts.cancellation(), false));
            break;
        }
        if (expired(job.refund_deadline)) {
            end = WizardEnd::DeadlinePassed;
            break;
        }
        // Targets with nothing to disenchant or with both finishes uncraftable are passed over
        // without a prompt and without updating last_finished_step.
        if (target.disenchant_normal == 0 && target.disenchant_golden == 0) continue;
        // A target blocked in only one finish is still prompted, with its full counts as the plan
        // gives them.
        if (collection::is_normal_uncraftable(target.card_id) &&
            collection::is_golden_uncraftable(target.card_id))
            continue;

        const uint32_t step = position + 1;
        // The English name is used only when the texts are English and the target has one;
        // otherwise the localized name is copied.
        const std::string& name =
            texts.english && target.card_name_en ? *target.card_name_en : target.card_name;
        if (!copy_to_clipboard(job.app, name).ok()) {
            end = WizardEnd::ClipboardFailed;
            break;
        }
        // Whether the game came forward changes nothing: the player can do it.
        (void)activate_game_window();
        const std::string action = texts.action(target.disenchant_golden, target.disenchant_normal);
        emit_progress(job.app, progress(true, step, target.card_name, target.card_name_en,
                                        texts.step(step, total, name, action, target.estimated_dust), true));

        // Clearing advance and skip before waiting keeps a press that arrived before this card's
        // prompt from finishing it at once.
        flags.advance_requested->store(false, std::memory_order_release);
        flags.skip_requested->store(false, std::memory_order_release);
        // Advance and skip are checked before the deadline, so a press seen in the same poll as
        // expiry still ends the card normally; each pass sleeps kWizardPollInterval.
        for (;;) {
            if (is_set(flags.advance_requested) || is_set(flags.skip_requested)) break;
            if (expired(job.refund_deadline)) {
                end = WizardEnd::DeadlinePassed;
                break;
            }
            if (is_set(flags.cancel_requested)) break;
            std::this_thread::sleep_for(kWizardPollInterval);
        }
        // A deadline or a cancel raised during the wait ends the run without counting this card as
        // finished.
        if (end != WizardEnd::Ran || is_set(flags.cancel_requested)) break;
        // Only advance adds the estimate; a skip finishes the step with no dust. When both flags
        // are set, advance wins.
        if (is_set(flags.advance_requested)) gained += target.estimated_dust;  // wraps, as the total may
        last_finished_step = step;
    }

    // From here a new start can claim the flag, even though this run's closing event has not been
    // sent yet.
    flags.assistant_running->store(false, std::memory_order_release);
    uint32_t closing_step = last_finished_step;
    std::string message;
    switch (end) {
        case WizardEnd::DeadlinePassed:
            message = texts.deadline_passed();
            break;
        case WizardEnd::ClipboardFailed:
            message = texts.clipboard_failed();
            break;
        // A run that ended with cancel_requested set is reported as stopped at last_finished_step.
        // Any other run is reported complete with closing_step set to total, even if its last
        // cards were skipped.
        case WizardEnd::Ran:
            if (is_set(flags.cancel_requested)) {
                message = texts.cancelled();
            } else {
                message = texts.completed(gained);
                closing_step = total;
            }
            break;
    }
    // The closing event carries no card name, is inactive and is not waiting for the player.
    emit_progress(job.app, progress(false, closing_step, "", std::nullopt, message, false));
}

Result<Json> start_disenchant(const shell::AppHandle& app, const AssistFlags& flags, DisenchantPlan plan,
                              std::optional<std::string> mode, std::optional<std::string> lang,
                              std::optional<uint64_t> refund_deadline) {
    // The deadline and refund-coverage checks run only when a deadline is given; a plan without
    // one goes straight to the scene check.
    if (refund_deadline) {
        if (*refund_deadline <= now_seconds()) return make_error(kRefundExpiredText);
        if (!covered_by_refunds(plan.targets, *refund_deadline)) return make_error(kRefundListChangedText);
    }
    // The scene is detected from the game's candidate log directories; any scene other than the
    // collection refuses the start.
    if (game::detect_game_scene(tracker::candidate_log_dirs()) != game::kSceneCollection)
        return make_error(kSceneWarningText);

    // The job is built before the claim; when another wizard already runs it is dropped and the
    // flags are left as the running wizard set them.
    WizardJob job{refund_deadline, app,  std::move(plan.targets), mode.value_or(kDefaultAssistMode),
                  std::move(lang), flags};
    // exchange both tests and sets the flag, so of two concurrent starts only one sees false and
    // goes on. The other returns the same null as a successful start.
    if (flags.assistant_running->exchange(true, std::memory_order_acq_rel)) return Json(nullptr);
    // An empty plan still starts a wizard, which finishes at once with step 0 of 0 and 0 dust;
    // only the usage record is skipped.
    if (!job.targets.empty()) client_events::record_usage_event("disenchant_started");
    // The flags are cleared only after the claim succeeds, so a cancel left from an earlier run
    // cannot stop this one at its first card.
    flags.cancel_requested->store(false, std::memory_order_release);
    flags.advance_requested->store(false, std::memory_order_release);
    flags.skip_requested->store(false, std::memory_order_release);

    // The job is moved into the thread, which then owns the targets and the app handle for the
    // whole run.
    auto started =
        spawn_detached([job = std::move(job)]() mutable { run_disenchant_wizard(std::move(job)); });
    if (!started.ok()) {
        // A wizard that never ran must not block every later start.
        flags.assistant_running->store(false, std::memory_order_release);
        return make_error("无法启动分解向导 / Could not start the wizard: " + started.error());
    }
    return Json(nullptr);
}

}  // namespace tarnwick::disenchant
