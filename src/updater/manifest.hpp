// The release manifest: a small JSON document on the maker's object storage
// that names the latest version and, per platform, the image to download
// and its signature.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick::updater {

struct PlatformInfo {
    std::optional<std::string> signature;  // base64 Ed25519 signature of the image
    std::string url;
};

// Every key optional; a missing key or null reads as absent.
struct ReleaseManifest {
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformInfo>> platforms;
    std::optional<std::string> update_url;
};

// Reads the manifest strictly: unknown keys are skipped, a key of the
// manifest or of a platform entry given twice and a platform entry without
// `url` fail. The error is the JSON reader's text with its position.
Result<ReleaseManifest> read_release_manifest(std::string_view text);

// The image format of this platform: a gzip-compressed tar archive holding
// the application bundle.
inline constexpr std::string_view kImageExtension = ".tar.gz";

// "linux-x86_64" or "linux-aarch64": the manifest's key for the running
// machine ("linux-" and the kernel's machine name elsewhere).
std::string platform_key();

// The image to download and the signature the manifest gives for it.
struct ChosenImage {
    std::string url;
    std::optional<std::string> signature;
};

// The first rule that applies: the running machine's platform entry (its
// `url` unchanged, even empty); an `update_url` whose lower-case form ends with
// the image extension (unchanged, without a signature); otherwise the fallback
// "{storage}/tarnwick/linux/Tarnwick_{latest}_{machine}.tar.gz", without one.
ChosenImage choose_image(const ReleaseManifest& manifest, std::string_view latest_version,
                         std::string_view object_storage_base, std::string_view platform);

}  // namespace tarnwick::updater
