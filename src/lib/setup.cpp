#include "lib/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/threads.hpp"
#include "card_data/nerf_store.hpp"
#include "card_data/sync.hpp"
#include "client_events/usage.hpp"
#include "client_events/usage_worker.hpp"
#include "collection/uncraftable.hpp"
#include "desktop_preview/preview_window.hpp"
#include "image_cache/cache_dir.hpp"
#include "image_cache/prune.hpp"
#include "lib/app_state.hpp"
#include "lib/config.hpp"
#include "lib/tray.hpp"
#include "overlay/cursor_loop.hpp"
#include "overlay/hand_hover.hpp"
#include "overlay/window_modes.hpp"
#include "reports/report_match.hpp"
#include "telemetry/client_id.hpp"
#include "tracker/log_watcher/watcher.hpp"
#include "tracker/tracker_commands.hpp"

namespace tarnwick {
namespace {

// A thread that cannot be started ends start-up the way a failed start-up
// does: one line and status 101.
void spawn_or_fail(std::function<void()> body) {
    auto started = spawn_detached(std::move(body));
    if (!started.ok()) {
        console_err("failed to spawn thread: " + started.error());
        std::fflush(nullptr);
        std::_Exit(101);
    }
}

bool main_window_has_focus(const shell::AppHandle& app) {
    auto main = shell::get_window(app, "main");
    if (!main) return false;
    auto focused = shell::is_focused(*main);
    return focused.ok() && focused.value();
}

}  // namespace

Result<void> setup_app(const shell::AppHandle& app) {
    const auto dir = data_dir();

    std::optional<std::string> client_id;
    if (auto id = telemetry::get_telemetry_client_id(); id.ok()) client_id = std::move(id).value();

    const ServiceAddresses services = service_addresses();
    client_events::start_usage_service(dir, std::move(client_id), services.api_base);

    // Every finished match the tracker stores is reported on a thread of its own.
    tracker::set_match_report_hook([api_base = services.api_base](const tracker::MatchRecord& record) {
        reports::start_match_report(record, api_base);
    });

    if (main_window_has_focus(app)) client_events::record_foreground_if_due();

    // The page loads cached card images by path: the folder itself and the
    // files directly inside it, never deeper.
    TRY(shell::allow_directory(app, image_cache::card_image_cache_dir(), /*recursive=*/false));

    spawn_or_fail([app] { overlay::run_cursor_loop(app); });
    spawn_or_fail([app] { overlay::run_hand_hover_observer(app); });
    spawn_or_fail(image_cache::prune_card_image_cache);
    spawn_or_fail([storage = service_addresses().object_storage_base] {
        collection::uncraftable_sync_thread(storage);
    });

    // The sync's first turn runs at once, so the tracker's snapshot must be in
    // place before it starts: "hs-tracker-update" after new card data carries
    // the live game state, never null.
    if (auto app_state = shell::state<AppState>(app)) {
        card_data::set_tracker_refresh_hook([tracker_state = app_state->tracker_state] {
            return tracker::refresh_names_and_snapshot(*tracker_state);
        });
    }
    // The separate refund list rides along on the card-data sync's hourly turns.
    card_data::set_sync_nerf_manifest_hook(
        [] { return card_data::sync_nerf_manifest(service_addresses().object_storage_base).has_value(); });
    if (auto sync = card_data::spawn_card_data_sync(app); !sync.ok())
        console_err("[CardData] Failed to start the background sync: " + sync.error());

    reports::ReportSettings report_settings;
    report_settings.api_base = services.api_base;
    spawn_or_fail([report_settings] { reports::backfill_match_reports(report_settings); });
    spawn_or_fail([app] { overlay::startup_window_check(app); });

    if (auto tray = build_tray_icon(app, shell::default_window_icon(app)); !tray.ok())
        console_err("Failed to setup system tray: " + tray.error());
    return success();
}

void on_window_event(const shell::WindowHandle& window, const shell::WindowEvent& event) {
    client_events::on_main_window_focus(window, event);
    desktop_preview::hide_preview_on_main_window_event(window, event);
}

}  // namespace tarnwick
