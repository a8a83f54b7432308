/*
 * Fetches the release manifest over HTTP into a buffer capped at 1 MiB, parses it, compares its
 * version with the running one and picks the image for this platform. The chosen image is kept in
 * one process-wide slot under a mutex, replaced only by a check that succeeds to the end, so a
 * later download can ask which address the last check named; forget_last_check empties the slot.
 */
#include "updater/check.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/console.hpp"
#include "http/http_client.hpp"

namespace tarnwick::updater {
namespace {

constexpr std::chrono::seconds kCheckTimeout{10};
// A manifest is a few hundred bytes; anything near this is not one.
constexpr size_t kMaxManifestBytes = 1024 * 1024;
constexpr const char* kManifestPath = "/tarnwick/latest.json";

// The one image remembered across checks; every read or write of `image` holds `mutex`.
struct LastCheck {
    std::mutex mutex;
    std::optional<ChosenImage> image;
};

LastCheck& last_check() {
    // Allocated once and never destroyed, so the slot stays usable during static destruction.
    static auto* slot = new LastCheck();
    return *slot;
}

// An empty text counts as blank too, since find_first_not_of then finds nothing.
bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// A non-blank page address wins only with the development switch on; otherwise a warning is
// printed and the default is built, e.g. base "B" gives "B/tarnwick/latest.json".
std::string manifest_address(const CheckSettings& settings, const std::optional<std::string>& manifest_url) {
    if (manifest_url && !is_blank(*manifest_url)) {
        if (settings.allow_manifest_url) return *manifest_url;
        console_err(
            "[Updater] Ignoring the page's manifest address; only TARNWICK_UPDATE_ALLOW_MANIFEST_URL=1 "
            "allows one");
    }
    return settings.object_storage_base + kManifestPath;
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateCheckResult& result) {
    nlohmann::ordered_json out;
    out["has_update"] = result.has_update;
    out["current_version"] = result.current_version;
    out["latest_version"] = result.latest_version;
    out["download_url"] = result.download_url;
    // Absent notes or dates become JSON null rather than missing keys, so the reply always carries
    // all six fields in this order.
    out["notes"] = result.notes ? nlohmann::ordered_json(*result.notes) : nlohmann::ordered_json(nullptr);
    out["pub_date"] =
        result.pub_date ? nlohmann::ordered_json(*result.pub_date) : nlohmann::ordered_json(nullptr);
    return out;
}

CheckSettings check_settings(std::string current_version, std::string object_storage_base) {
    // The switch is on only for exactly "1"; "true" or "01" leave it off.
    const char* allow = std::getenv("TARNWICK_UPDATE_ALLOW_MANIFEST_URL");
    return CheckSettings{std::move(current_version), std::move(object_storage_base), platform_key(),
                         allow != nullptr && std::string_view(allow) == "1"};
}

Result<UpdateCheckResult> check_app_update(const CheckSettings& settings,
                                           const std::optional<std::string>& manifest_url) {
    http::FetchRequest request;
    request.url = manifest_address(settings, manifest_url);
    request.user_agent = "Tarnwick/" + settings.current_version;
    request.timeout = kCheckTimeout;

    std::optional<long> bad_status;
    bool too_large = false;
    std::string body;
    http::StreamSink sink;
    sink.on_head = [&](const http::ResponseHead& head) -> Result<void> {
        if (head.status < 200 || head.status > 299) {
            bad_status = head.status;
            return make_error("status");
        }
        return success();
    };
    // Checked before appending, so `body` never exceeds the cap: with 1,048,000 bytes held, a
    // 1,000-byte chunk makes 1,049,000 > 1,048,576 and is refused.
    sink.on_chunk = [&](std::string_view chunk) -> Result<void> {
        if (body.size() + chunk.size() > kMaxManifestBytes) {
            too_large = true;
            return make_error("the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
        }
        body.append(chunk);
        return success();
    };
    auto fetched = http::http_get_streamed(request, sink);
    // A sink refusal also makes `fetched` fail, so the flags decide the text: a bad status first,
    // then the size cap, then any other fetch failure.
    if (bad_status)
        return make_error("Remote server returned HTTP status " + http::status_with_reason(*bad_status));
    // A body over the cap is a body that cannot be read as a manifest.
    if (too_large) return make_error("Failed to parse release manifest JSON: " + fetched.error());
    if (!fetched.ok()) return make_error("Failed to fetch release manifest: " + fetched.error());
    auto manifest = read_release_manifest(body);
    if (!manifest.ok()) return make_error("Failed to parse release manifest JSON: " + manifest.error());

    UpdateCheckResult result;
    result.current_version = settings.current_version;
    // A manifest without a version is read as announcing the running version.
    result.latest_version = manifest->version.value_or(settings.current_version);
    result.has_update = is_newer_version(result.latest_version, result.current_version);
    ChosenImage image =
        choose_image(*manifest, result.latest_version, settings.object_storage_base, settings.platform);
    result.download_url = image.url;
    result.notes = manifest->notes;
    result.pub_date = manifest->pub_date;
    {
        std::lock_guard lock(last_check().mutex);
        last_check().image = std::move(image);
    }
    return result;
}

std::optional<ChosenImage> last_checked_image() {
    std::lock_guard lock(last_check().mutex);
    return last_check().image;
}

void forget_last_check() {
    std::lock_guard lock(last_check().mutex);
    last_check().image.reset();
}

}  // namespace tarnwick::updater
