// The update check: fetch the release manifest, compare its version with the
// running one and choose the image to download. The core remembers the image
// of its own last check; the download accepts no other address.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace tarnwick::updater {

// The reply of `check_app_update`.
struct UpdateCheckResult {
    bool has_update = false;
    std::string current_version;
    std::string latest_version;
    std::string download_url;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

nlohmann::ordered_json to_json(const UpdateCheckResult& result);

struct CheckSettings {
    std::string current_version;      // the package version, major.minor.patch
    std::string object_storage_base;  // no trailing "/"
    std::string platform;             // platform_key() outside tests
    // A development setting (TARNWICK_UPDATE_ALLOW_MANIFEST_URL=1): only then
    // may the page name the manifest's address.
    bool allow_manifest_url = false;
};

// The settings of this process: the environment's development switch and
// the running machine's platform key, with the given version and storage.
CheckSettings check_settings(std::string current_version, std::string object_storage_base);

// `manifest_url`: the page's address for the manifest, used only when the
// settings allow it and its trimmed text is not empty. Errors are the
// command's texts: "Failed to build HTTP client: {}", "Failed to fetch release
// manifest: {}", "Remote server returned HTTP status {}" and "Failed to parse
// release manifest JSON: {}". A successful check becomes the last check.
Result<UpdateCheckResult> check_app_update(const CheckSettings& settings,
                                           const std::optional<std::string>& manifest_url);

// The image the last successful check chose, if any check succeeded yet.
std::optional<ChosenImage> last_checked_image();
// Tests: forget the last check.
void forget_last_check();

}  // namespace tarnwick::updater
