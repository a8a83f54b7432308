/*
 * Builds the command table and routes each page request to its handler. build_table pairs every
 * command name with a lane (Runs), a handler and that handler's argument descriptors. command()
 * wraps each row in a prepare closure, which decodes the arguments and returns a thunk that calls
 * the handler and answers, and a run closure, which does both at once. command_table and the name
 * index are each built once on first use and never freed; the index points into the table's rows.
 * prepare_command lets the caller decode a Main command now and run it later, while
 * dispatch_command runs Main rows in place and moves every other request into a runtime task.
 */
#include "lib/dispatcher.hpp"

#include <exception>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/runtime.hpp"
#include "card_data/card_data_commands.hpp"
#include "card_pool/card_pool_commands.hpp"
#include "client_events/client_events_commands.hpp"
#include "collection/collection_commands.hpp"
#include "desktop_preview/preview_commands.hpp"
#include "disenchant/disenchant_commands.hpp"
#include "game/game_commands.hpp"
#include "image_cache/image_cache_commands.hpp"
#include "lib/app_commands.hpp"
#include "lib/app_state.hpp"
#include "lib/commands/args.hpp"
#include "lib/commands/held_cards.hpp"
#include "overlay/overlay_commands.hpp"
#include "pack_advisor/pack_advisor_commands.hpp"
#include "refund_radar/refund_radar_commands.hpp"
#include "scanner_runner/scanner_runner_commands.hpp"
#include "tracker/matches/match_commands.hpp"
#include "tracker/tracker_commands.hpp"

namespace tarnwick {
namespace {

using commands::AppParam;
using commands::ChannelParam;
using commands::HandlesParam;
using commands::Json;
using commands::Optional;
using commands::OptionalOr;
using commands::Required;
using commands::StateParam;
using shell::CommandRequest;

// Names are 8 to 30 bytes long; anything outside is rejected before a look-up.
constexpr size_t kShortestName = 8;
// These bounds match the current names exactly: "exit_app" is 8 bytes and
// "update_desktop_preview_regions" is 30. A new command with a name outside 8 to 30 bytes would be
// refused by find_row until these bounds change.
constexpr size_t kLongestName = 30;

// Used for any result the handler returns except JsonText. The value is moved into a Json before
// resolving, and an error result is rejected with its message.
template <typename Value>
void answer(const shell::Responder& reply, Result<Value> result) {
    if (!result.ok()) {
        reply.reject(result.error());
        return;
    }
    reply.resolve(Json(std::move(result).value()));
}

// Picked for Result<shell::JsonText>, because a non-template overload wins over the template on an
// exact match. The handler's ready-made text goes to resolve_json_text instead of being built into
// a Json value.
void answer(const shell::Responder& reply, Result<shell::JsonText> result) {
    if (!result.ok()) {
        reply.reject(result.error());
        return;
    }
    reply.resolve_json_text(std::move(result).value().text);
}

// A handler takes the request and the decoded values in parameter order. It
// returns Result<Json> (or Result of anything JSON can hold, or of the
// answer's text already written), or void when it answers through
// request.reply itself.
template <typename Handler, typename... Params>
CommandRow command(std::string_view name, Runs runs, Handler handler, Params... params) {
    // Captures name, handler and descriptors by value. name is a string_view, and build_table
    // passes string literals, so it stays valid for the life of the program.
    auto prepare = [name, handler, params...](CommandRequest& request) -> std::function<void()> {
        using Decoded = decltype(commands::decode_params(request, params...));
        // Kept behind a shared_ptr so the returned thunk copies only a pointer, since
        // std::function copies its target.
        struct Prepared {
            CommandRequest request;
            std::optional<Decoded> decoded;
            std::string failure;
        };
        auto prepared = std::make_shared<Prepared>();
        // A decoder that throws leaves decoded empty and records the failure text. A decoder that
        // reports an error as a Result fills decoded with that error instead; both cases are
        // answered in the thunk.
        try {
            prepared->decoded.emplace(commands::decode_params(request, params...));
        } catch (const std::exception& e) {
            prepared->failure = std::string("command ") + std::string(name) + " failed: " + e.what();
        }
        // Moved only after decoding, because decode_params reads the arguments from request;
        // moving first would hand it an emptied request.
        prepared->request = std::move(request);
        // May run later and on another thread than prepare. It reaches the request and the decoded
        // values only through the shared Prepared.
        return [name, handler, prepared] {
            CommandRequest& request = prepared->request;
            // The decoder threw, so the handler is never called.
            if (!prepared->decoded) return request.reply.reject(prepared->failure);
            Decoded& decoded = *prepared->decoded;
            try {
                if (!decoded.ok()) {
                    request.reply.reject(decoded.error());
                    return;
                }
                using Out = decltype(std::apply(
                    [&](auto&... values) { return handler(request, std::move(values)...); },
                    decoded.value()));
                // Chosen at compile time: a void handler answers through request.reply itself, so
                // nothing is answered here.
                if constexpr (std::is_void_v<Out>) {
                    std::apply([&](auto&... values) { handler(request, std::move(values)...); },
                               decoded.value());
                } else {
                    // The decoded values are moved into the handler, so each thunk can call it
                    // only once.
                    answer(request.reply,
                           std::apply([&](auto&... values) { return handler(request, std::move(values)...); },
                                      decoded.value()));
                }
            } catch (const std::exception& e) {
                // A handler that throws still answers once, and the loop lives on.
                request.reply.reject(std::string("command ") + std::string(name) + " failed: " + e.what());
            }
        };
    };
    // Decodes and calls in one step. dispatch_command uses this for Main rows inline and for other
    // lanes inside the runtime task.
    auto run = [prepare](CommandRequest& request) { prepare(request)(); };
    // max_argument_bytes keeps the row's default here; only on_window sets it.
    return CommandRow{name, runs, std::move(run), std::move(prepare)};
}

// A command whose work is done on the window thread (a window, the overlay,
// the desktop preview) takes a few hundred bytes of arguments; anything
// beyond this is refused before it is read, so no page can hold up every
// other command with one huge request.
constexpr size_t kWindowCommandArgumentBytes = 1024 * 1024;

// Sets the cap to 1,048,576 bytes; argument_limit reports it to whoever reads the request.
CommandRow on_window(CommandRow row) {
    row.max_argument_bytes = kWindowCommandArgumentBytes;
    return row;
}

// ---------------------------------------------------------------------------
// What the subsystems' handlers receive of the application state

disenchant::AssistFlags assist_flags(const AppState& state) {
    // Passes the four assistant fields of the state, in the order AssistFlags declares them.
    return {state.assistant_running, state.cancel_requested, state.advance_requested, state.skip_requested};
}

// quick_locate asks for the application state and takes nothing from it.
std::monostate nothing_of(const AppState&) { return {}; }

// ---------------------------------------------------------------------------
// The table: one row per command, in name order, each handler from its
// module's *_commands.hpp.

std::vector<CommandRow> build_table() {
    using CollectionCards = std::vector<collection::Card>;
    using CollectionDecks = std::vector<collection::Deck>;
    using Strings = std::vector<std::string>;
    using desktop_preview::Content;
    using desktop_preview::Rect;
    // Descriptors built once and shared by many rows. The quoted strings are the argument names
    // the page sends.
    const auto App = AppParam{};
    const auto Assist = HandlesParam<AppState, assist_flags>{};
    const auto Tracker = HandlesParam<AppState, tracker_handles>{};
    const auto AnyState = HandlesParam<AppState, nothing_of>{};
    const auto Preview = StateParam<DesktopPreviewStateLock>{};
    const auto CardId = Required<std::string>{"cardId"};
    const auto Resolution = OptionalOr<std::string>{"resolution", "256x"};
    const auto ImageLang = OptionalOr<std::string>{"lang", "zhCN"};
    const auto Lang = Optional<std::string>{"lang"};
    // Cards and SomeCards also accept cardsKey and a held list. SavedCards always needs the full
    // list in the call.
    const auto Cards = commands::HeldCardsParam{"cards"};
    const auto SomeCards = commands::SomeHeldCardsParam{"cards"};
    const auto SavedCards = Required<CollectionCards>{"cards"};
    const auto Decks = Required<CollectionDecks>{"decks"};
    const auto Token = Required<uint64_t>{"token"};
    const auto Active = Required<bool>{"active"};
    // Short names for the lanes that dispatch_command chooses between.
    const auto Main = Runs::Main;
    const auto Task = Runs::Task;
    const auto Blocking = Runs::Blocking;
    const auto MemoryHeavy = Runs::MemoryHeavy;
    namespace preview = tarnwick::desktop_preview;
    std::vector<CommandRow> rows;
    rows.push_back(command("advance_assist", Main, disenchant::advance_assist_command, Assist));
    rows.push_back(
        on_window(command("align_overlay_battle", Main, overlay::align_overlay_battle_command, App)));
    rows.push_back(on_window(
        command("align_overlay_battle_debug", Main, overlay::align_overlay_battle_debug_command, App)));
    rows.push_back(
        on_window(command("align_overlay_battle_docked", Main, overlay::align_overlay_battle_docked_command,
                          App, Required<std::string>{"side"})));
    rows.push_back(on_window(
        command("align_overlay_deck_selection", Main, overlay::align_overlay_deck_selection_command, App)));
    rows.push_back(on_window(command("align_overlay_to_game", Main, overlay::align_overlay_to_game_command,
                                     App, Required<bool>{"expanded"})));
    // A command with no descriptors calls its handler with the request alone.
    rows.push_back(command("authorize_game_reader", Blocking, scanner_runner::authorize_game_reader_command));
    rows.push_back(command("cancel_disenchant", Main, disenchant::cancel_disenchant_command, Assist));
    rows.push_back(command("check_app_update", Blocking, check_app_update_command, App,
                           Optional<std::string>{"manifestUrl"}));
    rows.push_back(command("clear_match_history", Main, tracker::clear_match_history_command));
    rows.push_back(command("download_app_update", Blocking, download_app_update_command, App,
                           Required<std::string>{"downloadUrl"}, Required<std::string>{"version"}));
    rows.push_back(command("ensure_hearthstone_log_config", Main, tracker::ensure_log_config_command));
    // The strategies run off the main thread: with a whole collection a plan
    // is thousands of targets, and their sorting and writing held the window
    // for tens of milliseconds. They are pure functions of their arguments,
    // and the page takes the latest answer. Reading a whole card list and
    // writing its plan take megabytes for a moment, so they run one at a
    // time on a lane whose own pages hold their working memory and go back
    // to the system when it rests: on the task threads each thread kept its
    // own peak for good.
    rows.push_back(command("evaluate_aggressive", MemoryHeavy, disenchant::evaluate_aggressive_command, Cards,
                           Decks, Required<disenchant::AggressiveStrategyConfig>{"config"},
                           Optional<std::string>{"planDigest"}));
    // Shares the Cards descriptor with evaluate_aggressive, so both read a list held under the
    // same cardsKey.
    rows.push_back(command("evaluate_safe", MemoryHeavy, disenchant::evaluate_safe_command, Cards,
                           Required<disenchant::SafeStrategyConfig>{"config"},
                           Optional<std::string>{"planDigest"}));
    rows.push_back(command("exit_app", Main, exit_app_command, App));
    rows.push_back(command("get_app_version", Main, get_app_version_command, App));
    rows.push_back(command("get_cached_collection", Main, collection::get_cached_collection_command));
    rows.push_back(command("get_card_data_status", Main, card_data::get_card_data_status_command));
    rows.push_back(
        command("get_card_image", Task, image_cache::get_card_image_command, CardId, Resolution, ImageLang));
    rows.push_back(command("get_card_pool", Main, card_pool::get_card_pool_command, CardId,
                           OptionalOr<std::string>{"format", "STANDARD"}, Optional<Strings>{"deckCards"},
                           Optional<card_pool::SummonPoolContext>{"context"}));
    rows.push_back(
        command("get_client_events_enabled", Main, client_events::get_client_events_enabled_command));
    rows.push_back(on_window(
        command("get_desktop_card_preview", Main, preview::get_desktop_card_preview_command, Preview)));
    rows.push_back(
        command("get_hearthstone_env_status", Blocking, tracker::get_hearthstone_env_status_command));
    rows.push_back(command("get_hearthstone_status", Main, game::get_hearthstone_status_command));
    rows.push_back(command("get_match_stats", Main, tracker::get_match_stats_command));
    rows.push_back(
        command("get_nerf_radar_data", Main, refund_radar::get_nerf_radar_data_command, SomeCards));
    rows.push_back(
        command("get_pack_advisor_data", Main, pack_advisor::get_pack_advisor_data_command, SomeCards));
    rows.push_back(command("get_recent_matches", Main, tracker::get_recent_matches_command,
                           Optional<tracker::RecentMatchLimit>{"limit"}));
    rows.push_back(command("get_selected_deck_state", Main, tracker::get_selected_deck_state_command));
    rows.push_back(command("get_tracker_state", Main, tracker::get_tracker_state_command, Tracker));
    rows.push_back(on_window(
        command("hide_desktop_card_preview", Main, preview::hide_desktop_card_preview_command, App, Token)));
    rows.push_back(on_window(command("hide_overlay", Main, overlay::hide_overlay_command, App)));
    rows.push_back(command("install_and_restart", Blocking, install_and_restart_command, App,
                           Required<std::string>{"installerPath"}));
    rows.push_back(command("launch_hearthstone", Blocking, game::launch_hearthstone_command));
    rows.push_back(command("load_collection", Blocking, collection::load_collection_command));
    rows.push_back(command("locate_refund_in_hearthstone", Blocking,
                           refund_radar::locate_refund_in_hearthstone_command, App, Lang));
    // on_window caps the argument size whatever the lane; this row runs as a Task yet still gets
    // the 1 MiB limit.
    rows.push_back(on_window(
        command("prepare_desktop_card_preview", Task, preview::prepare_desktop_card_preview_command, App)));
    rows.push_back(command("preload_card_images", Task, image_cache::preload_card_images_command,
                           Required<Strings>{"cardIds"}, Resolution, ImageLang, ChannelParam{"onImage"}));
    // AnyState hands the handler an empty std::monostate drawn from the state.
    rows.push_back(on_window(command("quick_locate", Blocking, overlay::quick_locate_command, AnyState,
                                     Required<std::string>{"cardName"}, Optional<std::string>{"cardId"})));
    rows.push_back(command("record_pack_advice_view", Main, client_events::record_pack_advice_view_command));
    rows.push_back(command("save_collection_snapshot", Main, collection::save_collection_snapshot_command,
                           SavedCards, Decks));
    rows.push_back(command("save_match_record", Main, tracker::save_match_record_command,
                           Required<tracker::MatchRecord>{"record"}));
    rows.push_back(on_window(
        command("set_battle_overlay_active", Main, overlay::set_battle_overlay_active_command, App, Active)));
    rows.push_back(command("set_client_events_enabled", Task,
                           client_events::set_client_events_enabled_command, Required<bool>{"enabled"}));
    rows.push_back(on_window(command("set_native_cursor", Main, overlay::set_native_cursor_command, App,
                                     Required<std::string>{"cursorType"})));
    rows.push_back(
        on_window(command("set_overlay_click_through", Main, overlay::set_overlay_click_through_command, App,
                          Required<bool>{"clickThrough"})));
    rows.push_back(on_window(
        command("set_overlay_drag_active", Main, overlay::set_overlay_drag_active_command, App, Active)));
    rows.push_back(on_window(command("show_badge_context_menu", Main, show_badge_context_menu_command, App)));
    rows.push_back(on_window(
        command("show_desktop_card_preview", Task, preview::show_desktop_card_preview_command, App, Token,
                Required<Content>{"content"}, Required<Rect>{"source"}, Required<double>{"cursorX"},
                Required<double>{"cursorY"}, Required<double>{"viewportWidth"})));
    rows.push_back(on_window(command("show_overlay", Main, overlay::show_overlay_command, App)));
    rows.push_back(command("skip_assist", Main, disenchant::skip_assist_command, Assist));
    // Runs on the blocking lane and takes the plan decoded in full, along with the Assist flags
    // the cancel, skip and advance commands use.
    rows.push_back(command("start_disenchant", Blocking, disenchant::start_disenchant_command, App, Assist,
                           Required<disenchant::DisenchantPlan>{"plan"}, Optional<std::string>{"mode"}, Lang,
                           Optional<uint64_t>{"refundDeadline"}));
    rows.push_back(on_window(command("start_drag_window", Main, overlay::start_drag_window_command, App)));
    rows.push_back(command("start_tracker", Main, tracker::start_tracker_command, Tracker, App));
    rows.push_back(command("stop_tracker", Main, tracker::stop_tracker_command, Tracker));
    rows.push_back(command("sync_card_data", Blocking, card_data::sync_card_data_command, App,
                           OptionalOr<bool>{"force", false}));
    rows.push_back(
        command("sync_nerf_radar_data", Blocking, refund_radar::sync_nerf_radar_data_command, App));
    rows.push_back(on_window(command("update_desktop_preview_regions", Main,
                                     preview::update_desktop_preview_regions_command, App, Preview, Token,
                                     Required<std::vector<Rect>>{"regions"})));
    rows.push_back(
        on_window(command("update_hud_interactive_rects", Main, overlay::update_hud_interactive_rects_command,
                          Required<std::vector<overlay::HudPanelRect>>{"rects"}, Optional<double>{"scale"})));
    return rows;
}

// Built on first call from command_table; a function-local static is initialised once even when
// threads race. Keys view the rows' names, and values point into the table, which is never changed
// or freed.
const std::unordered_map<std::string_view, const CommandRow*>& rows_by_name() {
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::string_view, const CommandRow*>();
        // emplace keeps the first row for a name, so a duplicated name would leave the later row
        // unreachable.
        for (const CommandRow& row : command_table()) map->emplace(row.name, &row);
        return map;
    }();
    return *index;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    // Allocated and never deleted, so references handed out stay valid even while other statics
    // are being destroyed at exit.
    static const auto* table = new std::vector<CommandRow>(build_table());
    return *table;
}

// Skips the length check in find_row; an unknown name gives no limit, just as a row that was never
// passed through on_window does.
std::optional<size_t> argument_limit(std::string_view name) {
    const auto& index = rows_by_name();
    auto found = index.find(name);
    return found == index.end() ? std::nullopt : found->second->max_argument_bytes;
}

namespace {

const CommandRow* find_row(std::string_view name) {
    // A cheap length test, so any name outside the bounds is refused without hashing.
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    const auto& index = rows_by_name();
    auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
}

}  // namespace

// Returns an empty function for unknown names and for every lane but Main, and the caller must
// then use dispatch_command. When a row is found, prepare moves the request out.
std::function<void()> prepare_command(shell::CommandRequest& request) {
    const CommandRow* row = find_row(request.name);
    if (row == nullptr || row->runs != Runs::Main) return {};
    return row->prepare(request);
}

// Returns false only for an unknown name, and then leaves the request untouched.
bool dispatch_command(shell::CommandRequest& request) {
    const CommandRow* found = find_row(request.name);
    if (found == nullptr) return false;
    const CommandRow& row = *found;
    // A Main row is decoded and answered on the calling thread before this returns.
    if (row.runs == Runs::Main) {
        row.run(request);
        return true;
    }
    // The task owns the request from here on; its arguments are decoded on
    // the runtime's thread and it answers when it ends.
    auto task = [&row, owned = std::move(request)]() mutable { row.run(owned); };
    // Task rows, and any other lane not named here, go to runtime::spawn.
    if (row.runs == Runs::Blocking)
        runtime::spawn_blocking(std::move(task));
    else if (row.runs == Runs::MemoryHeavy)
        runtime::spawn_memory_heavy(std::move(task));
    else
        runtime::spawn(std::move(task));
    // True means the request was taken; for the spawned lanes the answer comes later, from the
    // task.
    return true;
}

}  // namespace tarnwick
