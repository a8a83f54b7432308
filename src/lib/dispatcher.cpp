#include "lib/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/runtime.hpp"
#include "card_data/sync.hpp"
#include "client_events/usage.hpp"
#include "card_pool/resolve.hpp"
#include "desktop_preview/preview_state.hpp"
#include "desktop_preview/preview_window.hpp"
#include "game/environment.hpp"
#include "game/game_window.hpp"
#include "game/launcher.hpp"
#include "game/scene.hpp"
#include "image_cache/commands.hpp"
#include "lib/app_state.hpp"
#include "lib/commands/args.hpp"
#include "lib/config.hpp"
#include "lib/tray.hpp"
#include "overlay/alignment.hpp"
#include "overlay/hud_state.hpp"
#include "scanner_runner/authorize.hpp"
#include "collection/cache.hpp"
#include "collection/load.hpp"
#include "disenchant/assistant.hpp"
#include "disenchant/plan.hpp"
#include "pack_advisor/pack_advisor.hpp"
#include "refund_radar/radar.hpp"
#include "shell/event_names.hpp"
#include "tracker/decks/selected_deck.hpp"
#include "tracker/log_watcher/log_config.hpp"
#include "tracker/log_watcher/power_log.hpp"
#include "tracker/matches/match_commands.hpp"
#include "tracker/tracker_commands.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/installer.hpp"
#include "updater/signature.hpp"

namespace tarnwick {
namespace {

using commands::AppParam;
using commands::ChannelParam;
using commands::Json;
using commands::Optional;
using commands::OptionalOr;
using commands::RecordJson;
using commands::Required;
using commands::StateParam;
using shell::CommandRequest;

// Names are 8 to 30 bytes long; anything outside is rejected before a look-up.
constexpr size_t kShortestName = 8;
constexpr size_t kLongestName = 30;

template <typename Value>
void answer(const shell::Responder& reply, Result<Value> result) {
    if (!result.ok()) {
        reply.reject(result.error());
        return;
    }
    reply.resolve(Json(std::move(result).value()));
}

// A handler takes the request and the decoded values in parameter order. It
// returns Result<Json> (or Result of anything JSON can hold), or void when it
// answers through request.reply itself.
template <typename Handler, typename... Params>
CommandRow command(std::string_view name, Runs runs, Handler handler, Params... params) {
    auto run = [name, handler, params...](CommandRequest& request) {
        try {
            auto decoded = commands::decode_params(request, params...);
            if (!decoded.ok()) {
                request.reply.reject(decoded.error());
                return;
            }
            using Out = decltype(std::apply(
                [&](auto&... values) { return handler(request, std::move(values)...); }, decoded.value()));
            if constexpr (std::is_void_v<Out>) {
                std::apply([&](auto&... values) { handler(request, std::move(values)...); }, decoded.value());
            } else {
                answer(request.reply,
                       std::apply([&](auto&... values) { return handler(request, std::move(values)...); },
                                  decoded.value()));
            }
        } catch (const std::exception& e) {
            // A handler that throws still answers once, and the loop lives on.
            request.reply.reject(std::string("command ") + std::string(name) + " failed: " + e.what());
        }
    };
    return CommandRow{name, runs, std::move(run), true};
}

// A command whose subsystem has not landed: its arguments are decoded as they
// will be, then it answers that it is not available yet.
template <typename... Params>
CommandRow not_yet(std::string_view name, Runs runs, Params... params) {
    auto handler = [name](const CommandRequest&, const auto&...) -> Result<Json> {
        return make_error("Command " + std::string(name) + " is not available yet");
    };
    CommandRow row = command(name, runs, handler, params...);
    row.available = false;
    return row;
}

// ---------------------------------------------------------------------------
// Handlers of this module

Result<Json> set_assist_flag(std::atomic<bool>& flag) {
    flag.store(true, std::memory_order_release);
    return Json(nullptr);
}

Result<Json> advance_assist(const CommandRequest&, std::shared_ptr<AppState> state) {
    return set_assist_flag(*state->advance_requested);
}

Result<Json> cancel_disenchant(const CommandRequest&, std::shared_ptr<AppState> state) {
    return set_assist_flag(*state->cancel_requested);
}

Result<Json> skip_assist(const CommandRequest&, std::shared_ptr<AppState> state) {
    return set_assist_flag(*state->skip_requested);
}

disenchant::AssistFlags assist_flags(const AppState& state) {
    return {state.assistant_running, state.cancel_requested, state.advance_requested, state.skip_requested};
}

// The start probes the game's scene (child processes), so its row runs on the
// blocking pool; it meets the wizard and the other three commands only in
// the atomic flags.
Result<Json> start_disenchant(const CommandRequest&, const shell::AppHandle& app, std::shared_ptr<AppState> state,
                              disenchant::DisenchantPlan plan, std::optional<std::string> mode,
                              std::optional<std::string> lang, std::optional<uint64_t> refund_deadline) {
    return disenchant::start_disenchant(app, assist_flags(*state), std::move(plan), std::move(mode), std::move(lang),
                                        refund_deadline);
}

Result<Json> align_overlay_battle_debug(const CommandRequest&, const shell::AppHandle&) {
    return make_error("调试模式在正式版本中已完全禁用");
}

void exit_app_command(CommandRequest& request, const shell::AppHandle& app) { exit_app(app, request.reply); }

Result<Json> get_app_version(const CommandRequest&, const shell::AppHandle&) { return Json(kAppVersion); }

// The self-updater's three commands. The check and the download are network
// work and the installation waits on child processes: all three are rows
// that run on the blocking pool.
Result<Json> check_app_update(const CommandRequest&, const shell::AppHandle&, std::optional<std::string> manifest_url) {
    auto settings = updater::check_settings(kAppVersion, service_addresses().object_storage_base);
    auto result = updater::check_app_update(settings, manifest_url);
    if (!result.ok()) return std::move(result).take_error();
    return updater::to_json(result.value());
}

Result<Json> download_app_update(const CommandRequest&, const shell::AppHandle& app, std::string url,
                                 std::string version) {
    updater::DownloadSettings settings;
    settings.temp_dir = updater::temporary_folder();
    settings.public_key = updater::configured_public_key();
    settings.emit = [app](const updater::DownloadProgress& progress) {
        shell::emit_best_effort(app, events::kUpdateDownloadProgress, updater::to_json(progress));
    };
    auto path = updater::download_app_update(settings, url, version);
    if (!path.ok()) return std::move(path).take_error();
    return Json(path.value());
}

// On success the program restarts from the new bundle and never answers.
Result<Json> install_and_restart(const CommandRequest&, const shell::AppHandle& app, std::string installer_path) {
    auto settings = updater::install_settings(kAppIdentifier);
    try {
        TRY(updater::install_and_restart(installer_path, settings, [app](const std::filesystem::path& executable) {
            shell::restart(app, executable);
        }));
    } catch (const std::exception& e) {
        return make_error(std::string("安装更新失败: ") + e.what());
    }
    return Json(nullptr);
}

Result<Json> get_client_events_enabled(const CommandRequest&) {
    return Json(client_events::get_client_events_enabled());
}

Result<Json> set_client_events_enabled(const CommandRequest&, bool enabled) {
    TRY(client_events::set_client_events_enabled(enabled));
    return Json(nullptr);
}

Result<Json> record_pack_advice_view(const CommandRequest&) {
    client_events::record_pack_advice_view();
    return Json(nullptr);
}

std::shared_ptr<const image_cache::ImageClient> image_client() {
    auto client = std::make_shared<image_cache::ImageClient>();
    client->render_base = service_addresses().card_art_base;
    return client;
}

void get_card_image(CommandRequest& request, std::string card_id, std::string resolution, std::string lang) {
    image_cache::get_card_image(image_client(), std::move(card_id), std::move(resolution), std::move(lang),
                                [reply = request.reply](Result<std::string> source) { answer(reply, std::move(source)); });
}

void preload_card_images(CommandRequest& request, std::vector<std::string> card_ids, std::string resolution,
                         std::string lang, shell::Channel on_image) {
    image_cache::preload_card_images(
        image_client(), std::move(card_ids), std::move(resolution), std::move(lang),
        [on_image](const std::string& card_id, const std::string& source) {
            // A page that went away cannot take the message; the answer still comes.
            (void)shell::channel_send(on_image, Json::array({card_id, source}));
        },
        [reply = request.reply](Json found) { reply.resolve(std::move(found)); });
}

// The arguments are decoded on the main thread; the resolution, which may scan
// the whole card catalogue, runs on the task pool so the windows never wait
// for it.
void get_card_pool(CommandRequest& request, std::string card_id, std::string format,
                   std::optional<std::vector<std::string>> deck_cards,
                   std::optional<card_pool::SummonPoolContext> context) {
    runtime::spawn([reply = request.reply, card_id = std::move(card_id), format = std::move(format),
                    deck_cards = std::move(deck_cards), context = std::move(context)]() mutable {
        try {
            auto pool = card_pool::get_card_pool(std::move(card_id), std::move(format), std::move(deck_cards),
                                                 std::move(context));
            reply.resolve(card_pool::card_pool_response_json(pool));
        } catch (const std::exception& e) {
            reply.reject(std::string("command get_card_pool failed: ") + e.what());
        }
    });
}

// The game probes run child processes and list the X server's windows, so
// their commands run on the blocking pool, never on the main thread, whose
// windows would freeze meanwhile.
Result<Json> get_hearthstone_status(const CommandRequest&) {
    return Json(game::game_status_json(game::get_hearthstone_status()));
}

Result<Json> get_hearthstone_env_status(const CommandRequest&) {
    return Json(game::env_status_json(game::hearthstone_env_status(tracker::log_config_path())));
}

Result<Json> launch_hearthstone(const CommandRequest&) {
    try {
        TRY(game::run_game_launcher());
        return Json(true);
    } catch (const std::exception& e) {
        return make_error(std::string(game::kLaunchTaskFailed) + e.what());
    }
}

// The alignment commands find the game (pgrep and the X server's window
// list) and so run on the blocking pool too; their window changes reach the
// main thread through the shell.
Result<Json> status_reply(Result<game::GameWindowStatus> status) {
    if (!status.ok()) return std::move(status).take_error();
    return Json(game::game_status_json(*status));
}

Result<Json> align_overlay_to_game(const CommandRequest&, const shell::AppHandle& app, bool expanded) {
    return status_reply(overlay::align_overlay_to_game(app, expanded, game::current_game_window()));
}

Result<Json> align_overlay_battle(const CommandRequest&, const shell::AppHandle& app) {
    return status_reply(overlay::cover_game_window(app, game::current_game_window()));
}

Result<Json> align_overlay_deck_selection(const CommandRequest&, const shell::AppHandle& app) {
    auto selection = tracker::fresh_selected_deck_state();
    return status_reply(overlay::align_overlay_deck_selection(app, game::current_game_window(), selection));
}

Result<Json> align_overlay_battle_docked(const CommandRequest&, const shell::AppHandle& app, std::string side) {
    return status_reply(overlay::align_overlay_battle_docked(app, side, game::current_game_window()));
}

Result<Json> quick_locate(const CommandRequest&, std::shared_ptr<AppState>, std::string, std::optional<std::string>) {
    TRY(overlay::quick_locate(game::detect_game_scene(tracker::candidate_log_dirs())));
    return Json(nullptr);
}

Result<Json> show_desktop_card_preview(const CommandRequest& request, const shell::AppHandle& app, uint64_t token,
                                       desktop_preview::Content content, desktop_preview::Rect source, double cursor_x,
                                       double cursor_y, double viewport_width) {
    TRY(desktop_preview::show_desktop_card_preview(
        app, request.window_label,
        desktop_preview::ShowRequest{token, std::move(content), source, cursor_x, cursor_y, viewport_width}));
    return Json(nullptr);
}

Result<Json> show_badge_context_menu_command(const CommandRequest&, const shell::AppHandle& app) {
    TRY(show_badge_context_menu(app));
    return Json(nullptr);
}

// The scan (the row runs on the blocking pool); a scan that itself fails
// answers the cached collection with the failure's text.
collection::ScanResult load_collection_scan() {
    try {
        return collection::scan_collection();
    } catch (const std::exception& e) {
        collection::ScanResult fallback;
        if (auto cache = collection::load_collection_cache()) {
            fallback.cards = std::move(cache->cards);
            fallback.decks = std::move(cache->decks);
        }
        fallback.error = std::string("blocking task failed: ") + e.what();
        return fallback;
    }
}

// ---------------------------------------------------------------------------
// The table: one row per command, in name order. A subsystem wires its
// command by replacing `not_yet(...)` with `command(..., handler, ...)` in its
// row, keeping the parameters.

std::vector<CommandRow> build_table() {
    using Cards = std::vector<RecordJson>;
    using CollectionCards = std::vector<collection::Card>;
    using CollectionDecks = std::vector<collection::Deck>;
    using Strings = std::vector<std::string>;
    using PreviewState = DesktopPreviewStateLock;
    const auto App = AppParam{};
    const auto State = StateParam<AppState>{};
    const auto Main = Runs::Main;
    const auto Task = Runs::Task;
    const auto Blocking = Runs::Blocking;
    std::vector<CommandRow> rows;
    rows.push_back(command("advance_assist", Main, advance_assist, State));
    rows.push_back(command("align_overlay_battle", Blocking, align_overlay_battle, App));
    rows.push_back(command("align_overlay_battle_debug", Main, align_overlay_battle_debug, App));
    rows.push_back(command("align_overlay_battle_docked", Blocking, align_overlay_battle_docked, App,
                           Required<std::string>{"side"}));
    rows.push_back(command("align_overlay_deck_selection", Blocking, align_overlay_deck_selection, App));
    rows.push_back(command("align_overlay_to_game", Blocking, align_overlay_to_game, App, Required<bool>{"expanded"}));
    rows.push_back(command("authorize_game_reader", Blocking, [](const CommandRequest&) -> Result<Json> {
        TRY(scanner_runner::authorize_game_reader());
        return Json(nullptr);
    }));
    rows.push_back(command("cancel_disenchant", Main, cancel_disenchant, State));
    rows.push_back(command("check_app_update", Blocking, check_app_update, App, Optional<std::string>{"manifestUrl"}));
    rows.push_back(command(
        "clear_match_history", Main, [](const CommandRequest&) { return tracker::clear_match_history(); }));
    rows.push_back(command("download_app_update", Blocking, download_app_update, App, Required<std::string>{"downloadUrl"},
                           Required<std::string>{"version"}));
    rows.push_back(command("ensure_hearthstone_log_config", Main, [](const CommandRequest&) {
        return tracker::ensure_hearthstone_log_config_command();
    }));
    rows.push_back(command(
        "evaluate_aggressive", Main,
        [](const CommandRequest&, const CollectionCards& cards, const CollectionDecks& decks,
           const disenchant::AggressiveStrategyConfig& config) -> Result<Json> {
            return disenchant::serialize_disenchant_plan(disenchant::evaluate_aggressive(cards, decks, config));
        },
        Required<CollectionCards>{"cards"}, Required<CollectionDecks>{"decks"},
        Required<disenchant::AggressiveStrategyConfig>{"config"}));
    rows.push_back(command(
        "evaluate_safe", Main,
        [](const CommandRequest&, const CollectionCards& cards, const disenchant::SafeStrategyConfig& config)
            -> Result<Json> { return disenchant::serialize_disenchant_plan(disenchant::evaluate_safe(cards, config)); },
        Required<CollectionCards>{"cards"}, Required<disenchant::SafeStrategyConfig>{"config"}));
    rows.push_back(command("exit_app", Main, exit_app_command, App));
    rows.push_back(command("get_app_version", Main, get_app_version, App));
    rows.push_back(command("get_cached_collection", Main, [](const CommandRequest&) -> Result<Json> {
        return collection::get_cached_collection();
    }));
    rows.push_back(command("get_card_data_status", Main, [](const CommandRequest&) -> Result<Json> {
        return card_data::get_card_data_status();
    }));
    rows.push_back(command("get_card_image", Task, get_card_image, Required<std::string>{"cardId"},
                           OptionalOr<std::string>{"resolution", "256x"}, OptionalOr<std::string>{"lang", "zhCN"}));
    rows.push_back(command("get_card_pool", Main, get_card_pool, Required<std::string>{"cardId"},
                           OptionalOr<std::string>{"format", "STANDARD"}, Optional<Strings>{"deckCards"},
                           Optional<card_pool::SummonPoolContext>{"context"}));
    rows.push_back(command("get_client_events_enabled", Main, get_client_events_enabled));
    rows.push_back(command("get_desktop_card_preview", Main, [](const CommandRequest&, std::shared_ptr<PreviewState> preview) {
        return Result<Json>(desktop_preview::get_desktop_card_preview(*preview));
    }, StateParam<PreviewState>{}));
    rows.push_back(command("get_hearthstone_env_status", Blocking, get_hearthstone_env_status));
    rows.push_back(command("get_hearthstone_status", Blocking, get_hearthstone_status));
    rows.push_back(command(
        "get_match_stats", Main, [](const CommandRequest&) { return Result<Json>(tracker::get_match_stats()); }));
    rows.push_back(command(
        "get_nerf_radar_data", Main,
        [](const CommandRequest&, const std::optional<CollectionCards>& cards) -> Result<Json> {
            return refund_radar::get_nerf_radar_data(cards);
        },
        Optional<CollectionCards>{"cards"}));
    rows.push_back(command(
        "get_pack_advisor_data", Main,
        [](const CommandRequest&, const std::optional<CollectionCards>& cards) -> Result<Json> {
            return pack_advisor::get_pack_advisor_data(cards);
        },
        Optional<CollectionCards>{"cards"}));
    rows.push_back(command(
        "get_recent_matches", Main,
        [](const CommandRequest&, std::optional<tracker::RecentMatchLimit> limit) {
            return Result<Json>(tracker::get_recent_matches(limit ? std::optional(limit->value) : std::nullopt));
        },
        Optional<tracker::RecentMatchLimit>{"limit"}));
    rows.push_back(command("get_selected_deck_state", Main, [](const CommandRequest&) {
        return Result<Json>(tracker::get_selected_deck_state());
    }));
    rows.push_back(command("get_tracker_state", Main, [](const CommandRequest&, std::shared_ptr<AppState> state) {
        return Result<Json>(tracker::get_tracker_state(tracker_handles(*state)));
    }, State));
    rows.push_back(command("hide_desktop_card_preview", Main, [](const CommandRequest&, const shell::AppHandle& app, uint64_t token) {
        desktop_preview::hide_desktop_card_preview(app, token);
        return Result<Json>(Json(nullptr));
    }, App, Required<uint64_t>{"token"}));
    rows.push_back(command("hide_overlay", Main, [](const CommandRequest&, const shell::AppHandle& app) {
        overlay::hide_overlay(app);
        return Result<Json>(Json(nullptr));
    }, App));
    rows.push_back(command("install_and_restart", Blocking, install_and_restart, App, Required<std::string>{"installerPath"}));
    rows.push_back(command("launch_hearthstone", Blocking, launch_hearthstone));
    rows.push_back(command("load_collection", Blocking, [](const CommandRequest&) -> Result<Json> {
        return collection::scan_result_json(load_collection_scan());
    }));
    // Waits for the clipboard and the window manager: on the blocking pool.
    rows.push_back(command(
        "locate_refund_in_hearthstone", Blocking,
        [](const CommandRequest&, const shell::AppHandle& app, const std::optional<std::string>& lang) -> Result<Json> {
            return refund_radar::locate_refund_in_hearthstone(app, lang);
        },
        App, Optional<std::string>{"lang"}));
    rows.push_back(command("prepare_desktop_card_preview", Task, [](const CommandRequest&, const shell::AppHandle& app) -> Result<Json> {
        TRY(desktop_preview::prepare_desktop_card_preview(app));
        return Json(true);
    }, App));
    rows.push_back(command("preload_card_images", Task, preload_card_images, Required<Strings>{"cardIds"},
                           OptionalOr<std::string>{"resolution", "256x"}, OptionalOr<std::string>{"lang", "zhCN"},
                           ChannelParam{"onImage"}));
    rows.push_back(command("quick_locate", Blocking, quick_locate, State, Required<std::string>{"cardName"},
                           Optional<std::string>{"cardId"}));
    rows.push_back(command("record_pack_advice_view", Main, record_pack_advice_view));
    rows.push_back(command(
        "save_collection_snapshot", Main,
        [](const CommandRequest&, CollectionCards cards, CollectionDecks decks) {
            return collection::save_collection_snapshot(std::move(cards), std::move(decks));
        },
        Required<CollectionCards>{"cards"}, Required<CollectionDecks>{"decks"}));
    rows.push_back(command(
        "save_match_record", Main,
        [](const CommandRequest&, tracker::MatchRecord record) { return tracker::save_match_record(record); },
        Required<tracker::MatchRecord>{"record"}));
    rows.push_back(command("set_battle_overlay_active", Main, [](const CommandRequest&, const shell::AppHandle& app, bool active) {
        overlay::set_battle_overlay_active(app, active);
        return Result<Json>(Json(nullptr));
    }, App, Required<bool>{"active"}));
    rows.push_back(command("set_client_events_enabled", Task, set_client_events_enabled, Required<bool>{"enabled"}));
    rows.push_back(command("set_native_cursor", Main, [](const CommandRequest&, const shell::AppHandle& app, std::string type) {
        overlay::set_native_cursor(app, type);
        return Result<Json>(Json(nullptr));
    }, App, Required<std::string>{"cursorType"}));
    rows.push_back(command("set_overlay_click_through", Main, [](const CommandRequest&, const shell::AppHandle& app, bool on) {
        overlay::set_overlay_click_through(app, on);
        return Result<Json>(Json(nullptr));
    }, App, Required<bool>{"clickThrough"}));
    rows.push_back(command("set_overlay_drag_active", Main, [](const CommandRequest&, const shell::AppHandle& app, bool active) {
        overlay::set_overlay_drag_active(app, active);
        return Result<Json>(Json(nullptr));
    }, App, Required<bool>{"active"}));
    rows.push_back(command("show_badge_context_menu", Main, show_badge_context_menu_command, App));
    rows.push_back(command("show_desktop_card_preview", Task, show_desktop_card_preview, App, Required<uint64_t>{"token"},
                           Required<desktop_preview::Content>{"content"}, Required<desktop_preview::Rect>{"source"},
                           Required<double>{"cursorX"}, Required<double>{"cursorY"},
                           Required<double>{"viewportWidth"}));
    rows.push_back(command("show_overlay", Main, [](const CommandRequest&, const shell::AppHandle& app) {
        overlay::show_overlay(app);
        return Result<Json>(Json(nullptr));
    }, App));
    rows.push_back(command("skip_assist", Main, skip_assist, State));
    rows.push_back(command("start_disenchant", Blocking, start_disenchant, App, State,
                           Required<disenchant::DisenchantPlan>{"plan"}, Optional<std::string>{"mode"},
                           Optional<std::string>{"lang"}, Optional<uint64_t>{"refundDeadline"}));
    rows.push_back(command("start_drag_window", Main, [](const CommandRequest&, const shell::AppHandle& app) -> Result<Json> {
        TRY(overlay::start_drag_window(app));
        return Json(nullptr);
    }, App));
    rows.push_back(command("start_tracker", Main, [](const CommandRequest&, std::shared_ptr<AppState> state,
                                                     const shell::AppHandle& app) {
        return tracker::start_tracker(app, tracker_handles(*state));
    }, State, App));
    rows.push_back(command("stop_tracker", Main, [](const CommandRequest&, std::shared_ptr<AppState> state) {
        return Result<Json>(tracker::stop_tracker(tracker_handles(*state)));
    }, State));
    rows.push_back(command(
        "sync_card_data", Blocking,
        [](const CommandRequest&, const shell::AppHandle& app, bool force) {
            return card_data::sync_card_data(app, force);
        },
        App, OptionalOr<bool>{"force", false}));
    rows.push_back(command(
        "sync_nerf_radar_data", Blocking,
        [](const CommandRequest&, const shell::AppHandle& app) {
            return refund_radar::sync_nerf_radar_data(app, service_addresses().object_storage_base);
        },
        App));
    rows.push_back(command(
        "update_desktop_preview_regions", Main,
        [](const CommandRequest&, const shell::AppHandle& app, std::shared_ptr<PreviewState> preview, uint64_t token,
           std::vector<desktop_preview::Rect> regions) {
            desktop_preview::update_desktop_preview_regions(app, *preview, token, std::move(regions));
            return Result<Json>(Json(nullptr));
        },
        App, StateParam<PreviewState>{}, Required<uint64_t>{"token"}, Required<std::vector<desktop_preview::Rect>>{"regions"}));
    rows.push_back(command(
        "update_hud_interactive_rects", Main,
        [](const CommandRequest&, std::vector<overlay::HudPanelRect> rects, std::optional<double> scale) {
            overlay::update_hud_interactive_rects(std::move(rects), scale);
            return Result<Json>(Json(nullptr));
        },
        Required<std::vector<overlay::HudPanelRect>>{"rects"}, Optional<double>{"scale"}));
    return rows;
}

const std::unordered_map<std::string_view, const CommandRow*>& rows_by_name() {
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::string_view, const CommandRow*>();
        for (const CommandRow& row : command_table()) map->emplace(row.name, &row);
        return map;
    }();
    return *index;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const auto* table = new std::vector<CommandRow>(build_table());
    return *table;
}

bool dispatch_command(shell::CommandRequest& request) {
    if (request.name.size() < kShortestName || request.name.size() > kLongestName) return false;
    const auto& index = rows_by_name();
    auto found = index.find(request.name);
    if (found == index.end()) return false;
    const CommandRow& row = *found->second;
    if (row.runs == Runs::Main) {
        row.run(request);
        return true;
    }
    // The task owns the request from here on; its arguments are decoded on
    // the runtime's thread and it answers when it ends.
    auto task = [&row, owned = std::move(request)]() mutable { row.run(owned); };
    if (row.runs == Runs::Blocking)
        runtime::spawn_blocking(std::move(task));
    else
        runtime::spawn(std::move(task));
    return true;
}

}  // namespace tarnwick
