// The static application configuration: identity, the window "main", the
// windows whose pages may use the bridge, the content security policy, the
// default window icon and the embedded front end. Built once at start-up on a
// thread of its own; read-only afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace tarnwick {

inline constexpr const char* kProductName = "Tarnwick";
inline constexpr const char* kAppVersion = "0.2.72";
inline constexpr const char* kAppIdentifier = "com.tarnwick.app";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kPreviewWindowLabel = "desktop-card-preview";

// The addresses of the outside services, kept in this one place. Each can be
// replaced through its environment variable (tests point them at loopback
// servers): TARNWICK_API_BASE, TARNWICK_STORAGE_BASE, TARNWICK_CARD_ART_BASE.
// Values carry no trailing "/".
struct ServiceAddresses {
    std::string api_base;             // the maker's API server
    std::string object_storage_base;  // the maker's object storage
    std::string card_art_base;        // the card-art render service
};

ServiceAddresses service_addresses();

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
