#include "lib/config.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "lib/embedded_assets.hpp"

namespace tarnwick {

std::string content_security_policy(const ServiceAddresses& services) {
    return "default-src 'none'; "
           "script-src tarnwick:; "
           "style-src tarnwick:; "
           "font-src tarnwick: data:; "
           "img-src tarnwick: asset: data: " +
           services.object_storage_base + " " + services.card_art_base +
           "; "
           "connect-src tarnwick: " +
           services.api_base +
           "; "
           "object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::vector<std::pair<std::string, std::string>> page_meta(const ServiceAddresses& services) {
    std::vector<std::pair<std::string, std::string>> meta{
        {"tarnwick:card-art-base", services.card_art_base},
        {"tarnwick:api-base", services.api_base},
    };
    // Under an automation session (end-to-end tests) the page keeps a journal
    // of its commands and lets the driver reach its card services.
    const char* automation = std::getenv("TARNWICK_AUTOMATION");
    if (automation != nullptr && std::string_view(automation) == "1")
        meta.emplace_back("tarnwick:automation", "1");
    return meta;
}

shell::WindowConfig main_window_config() {
    shell::WindowConfig window;
    window.label = kMainWindowLabel;
    window.title = "Tarnwick Overlay";
    window.url = "index.html";
    window.width = 960;
    window.height = 760;
    window.center = true;
    window.visible = false;
    window.decorations = false;
    window.transparent = true;
    window.always_on_top = true;
    window.visible_on_all_workspaces = true;
    window.resizable = true;
    window.focus = true;
    window.accept_first_mouse = true;
    window.shadow = false;
    return window;
}

shell::Icon default_window_icon() {
    // A gold coin with a dark rim and a light "T" mark on transparent corners,
    // the same design as the files under icons/ (tools/make_icons.py).
    constexpr uint32_t size = 32;
    shell::Icon icon{size, size, std::vector<uint8_t>(size * size * 4, 0)};
    const double centre = (size - 1) / 2.0;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            double distance = std::hypot(x - centre, y - centre);
            uint8_t* px = &icon.rgba[(y * size + x) * 4];
            if (distance > 15.5) continue;
            bool rim = distance > 13.0;
            bool stem = std::abs(x - centre) < 2.0 && y >= 9 && y <= 24;
            bool bar = y >= 8 && y <= 11 && std::abs(x - centre) < 8.0;
            if (rim) {
                px[0] = 0x78, px[1] = 0x35, px[2] = 0x0f;
            } else if (stem || bar) {
                px[0] = 0xfe, px[1] = 0xf3, px[2] = 0xc7;
            } else {
                px[0] = 0xd9, px[1] = 0x77, px[2] = 0x06;
            }
            px[3] = distance > 14.8 ? 0x80 : 0xff;
        }
    }
    return icon;
}

shell::Context generate_context() {
    shell::Context context;
    context.product_name = kProductName;
    context.version = kAppVersion;
    context.identifier = kAppIdentifier;
    context.windows = {main_window_config()};
    context.assets = embedded_assets();
    context.default_window_icon = default_window_icon();
    // The preview window, created later by the program, has the same rights
    // as window "main" from the moment it exists.
    context.trusted_window_labels = {kMainWindowLabel, kPreviewWindowLabel};
    ServiceAddresses services = service_addresses();
    context.content_security_policy = content_security_policy(services);
    context.page_meta = page_meta(services);
    return context;
}

}  // namespace tarnwick
