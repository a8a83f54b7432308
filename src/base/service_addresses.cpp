#include "base/service_addresses.hpp"

#include <cstdlib>

namespace tarnwick {
namespace {

std::string address_from_env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::string text = value != nullptr && *value != '\0' ? value : fallback;
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

ServiceAddresses service_addresses() {
    return ServiceAddresses{
        address_from_env("TARNWICK_API_BASE", "https://api.tarnwick.app"),
        address_from_env("TARNWICK_STORAGE_BASE", "https://storage.tarnwick.app"),
        address_from_env("TARNWICK_CARD_ART_BASE", "https://art.tarnwick.app"),
    };
}

}  // namespace tarnwick
