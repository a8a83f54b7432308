/*
 * Adapts the desktop card preview's operations to the command table's calling form. Each wrapper
 * takes the request along with the shell handle, the shared preview state or the decoded
 * arguments, and forwards them to the matching preview function. It then turns the outcome into a
 * JSON answer. Show and prepare pass errors on through TRY, while hide and region updates cannot
 * fail and answer null.
 */
#include "desktop_preview/preview_commands.hpp"

#include <utility>

#include "desktop_preview/preview_window.hpp"

namespace tarnwick::desktop_preview {

Result<Json> get_desktop_card_preview_command(const shell::CommandRequest&,
                                              std::shared_ptr<DesktopPreviewStateLock> preview) {
    return get_desktop_card_preview(*preview);
}

Result<Json> show_desktop_card_preview_command(const shell::CommandRequest& request,
                                               const shell::AppHandle& app, uint64_t token, Content content,
                                               Rect source, double cursor_x, double cursor_y,
                                               double viewport_width) {
    // The calling window's label lets the show find that window, whose position and size turn the
    // page's CSS pixels into screen points.
    TRY(show_desktop_card_preview(
        app, request.window_label,
        ShowRequest{token, std::move(content), source, cursor_x, cursor_y, viewport_width}));
    return Json(nullptr);
}

Result<Json> hide_desktop_card_preview_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                               uint64_t token) {
    hide_desktop_card_preview(app, token);
    return Json(nullptr);
}

Result<Json> prepare_desktop_card_preview_command(const shell::CommandRequest&, const shell::AppHandle& app) {
    TRY(prepare_desktop_card_preview(app));
    return Json(true);
}

Result<Json> update_desktop_preview_regions_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                                    std::shared_ptr<DesktopPreviewStateLock> preview,
                                                    uint64_t token, std::vector<Rect> regions) {
    update_desktop_preview_regions(app, *preview, token, std::move(regions));
    return Json(nullptr);
}

}  // namespace tarnwick::desktop_preview
