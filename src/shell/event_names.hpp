// The names of the events the core sends to the page, in one place so the
// senders and their tests spell them alike.
#pragma once

#include <string_view>

namespace tarnwick::events {

// A fresh snapshot of the game tracker.
inline constexpr std::string_view kTrackerUpdate = "hs-tracker-update";
// The selected deck changed; the payload is the selected-deck state.
inline constexpr std::string_view kSelectedDeckUpdate = "hs-selected-deck-update";
// A finished match; the payload is its record.
inline constexpr std::string_view kMatchCompleted = "hs-match-completed";
// The dashboard should read its data again.
inline constexpr std::string_view kDashboardRefresh = "dashboard-refresh";
// The card data in force changed; the payload is its status.
inline constexpr std::string_view kCardDataUpdated = "card-data-updated";
// The nerf and refund list in force changed.
inline constexpr std::string_view kNerfDataUpdated = "nerf-data-updated";
// How far the download of an update has come.
inline constexpr std::string_view kUpdateDownloadProgress = "update-download-progress";
// The tray menu's entries, for the page to act on.
inline constexpr std::string_view kTrayShowDashboard = "tray-show-dashboard";
inline constexpr std::string_view kTrayCheckUpdate = "tray-check-update";
inline constexpr std::string_view kTrayToggleTracker = "tray-toggle-tracker";

}  // namespace tarnwick::events
