// The static application configuration: identity, the window "main", the
// windows whose pages may use the bridge, the content security policy, the
// default window icon and the embedded front end. Built once at start-up on a
// thread of its own; read-only afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/service_addresses.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

inline constexpr const char* kProductName = "Tarnwick";
inline constexpr const char* kAppVersion = "0.2.72";
inline constexpr const char* kAppIdentifier = "com.tarnwick.app";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kPreviewWindowLabel = "desktop-card-preview";

// Scripts and styles only from our own scheme; images also from the asset
// protocol, data: and the object-storage and card-art hosts; network requests
// only to our scheme and the API server.
std::string content_security_policy(const ServiceAddresses& services);

// What the front end reads from its page's head: the addresses it asks itself
// (card art, the API server), the same ones the policy allows, and whether an
// automation session drives the page (TARNWICK_AUTOMATION=1).
std::vector<std::pair<std::string, std::string>> page_meta(const ServiceAddresses& services);

// The configuration of window "main" (also the base of the preview window).
shell::WindowConfig main_window_config();

// The 32 x 32 RGBA default window icon, drawn in code.
shell::Icon default_window_icon();

shell::Context generate_context();

}  // namespace tarnwick
