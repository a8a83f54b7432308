/*
 * Wraps the application's own commands so the command table can call them. Each one takes the
 * request and the app handle, calls into the tray, the configuration or the updater, and turns the
 * outcome into a JSON result or an error. The three updater commands build their settings from the
 * app version, the app identifier or the service addresses, and pass the updater's errors on
 * unchanged.
 */
#include "lib/app_commands.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include "base/service_addresses.hpp"
#include "lib/config.hpp"
#include "lib/tray.hpp"
#include "shell/event_names.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/installer.hpp"
#include "updater/signature.hpp"

namespace tarnwick {

using Json = shell::Json;

void exit_app_command(shell::CommandRequest& request, const shell::AppHandle& app) {
    // Nothing is returned here: exit_app is given the request's reply, so answering the page is
    // left to it.
    exit_app(app, request.reply);
}

Result<Json> get_app_version_command(const shell::CommandRequest&, const shell::AppHandle&) {
    return Json(kAppVersion);
}

Result<Json> show_badge_context_menu_command(const shell::CommandRequest&, const shell::AppHandle& app) {
    TRY(show_badge_context_menu(app));
    return Json(nullptr);
}

Result<Json> check_app_update_command(const shell::CommandRequest&, const shell::AppHandle&,
                                      std::optional<std::string> manifest_url) {
    // The check is given the running version and the object-storage base; a manifest_url sent by
    // the page is passed on alongside these settings.
    auto settings = updater::check_settings(kAppVersion, service_addresses().object_storage_base);
    auto result = updater::check_app_update(settings, manifest_url);
    // A failed check passes the updater's own error on as it is; only a success is converted
    // through updater::to_json.
    if (!result.ok()) return std::move(result).take_error();
    return updater::to_json(result.value());
}

Result<Json> download_app_update_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                         std::string url, std::string version) {
    updater::DownloadSettings settings;
    settings.temp_dir = updater::temporary_folder();
    settings.public_key = updater::configured_public_key();
    // The lambda holds its own copy of the app handle, so progress can be emitted as events while
    // the download runs.
    settings.emit = [app](const updater::DownloadProgress& progress) {
        shell::emit_best_effort(app, events::kUpdateDownloadProgress, updater::to_json(progress));
    };
    auto path = updater::download_app_update(settings, url, version);
    if (!path.ok()) return std::move(path).take_error();
    return Json(path.value());
}

Result<Json> install_and_restart_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                         std::string installer_path) {
    auto settings = updater::install_settings(kAppIdentifier);
    // An exception from the installer or from the restart callback becomes an error: the fixed
    // message prefix followed by the exception's text.
    try {
        TRY(updater::install_and_restart(
            installer_path, settings,
            [app](const std::filesystem::path& executable) { shell::restart(app, executable); }));
    } catch (const std::exception& e) {
        return make_error(std::string("安装更新失败: ") + e.what());
    }
    return Json(nullptr);
}

}  // namespace tarnwick
