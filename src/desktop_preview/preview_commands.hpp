// The desktop card preview's commands as the command table calls them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "desktop_preview/preview_state.hpp"
#include "shell/shell.hpp"

namespace tarnwick::desktop_preview {

// The preview's current state.
Result<Json> get_desktop_card_preview_command(const shell::CommandRequest& request,
                                              std::shared_ptr<DesktopPreviewStateLock> preview);
// Shows the preview for the calling window; answers null.
Result<Json> show_desktop_card_preview_command(const shell::CommandRequest& request,
                                               const shell::AppHandle& app, uint64_t token, Content content,
                                               Rect source, double cursor_x, double cursor_y,
                                               double viewport_width);
// Answers null.
Result<Json> hide_desktop_card_preview_command(const shell::CommandRequest& request,
                                               const shell::AppHandle& app, uint64_t token);
// Creates the preview window ahead of its first use; answers true.
Result<Json> prepare_desktop_card_preview_command(const shell::CommandRequest& request,
                                                  const shell::AppHandle& app);
// Answers null.
Result<Json> update_desktop_preview_regions_command(const shell::CommandRequest& request,
                                                    const shell::AppHandle& app,
                                                    std::shared_ptr<DesktopPreviewStateLock> preview,
                                                    uint64_t token, std::vector<Rect> regions);

}  // namespace tarnwick::desktop_preview
