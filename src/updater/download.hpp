// The update download: stream the image that the last check chose into a
// private folder, report progress, and keep it only when its signature checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace tarnwick::updater {

// The payload of "update-download-progress".
struct DownloadProgress {
    uint64_t downloaded_bytes = 0;
    uint64_t total_bytes = 0;  // the announced length, 0 when none was announced
    double percent = 0.0;
};

nlohmann::ordered_json to_json(const DownloadProgress& progress);

// downloaded / total in percent with one decimal place (halves away from
// zero); 0.0 when the total is 0.
double progress_percent(uint64_t downloaded, uint64_t total);

// When an intermediate progress event is due: at least 128 KiB or 100 ms
// after the last one.
struct ProgressGate {
    static constexpr uint64_t kBytesBetweenEvents = 128 * 1024;
    static constexpr std::chrono::milliseconds kTimeBetweenEvents{100};

    uint64_t last_bytes = 0;
    std::chrono::steady_clock::time_point last_time;

    bool due(uint64_t downloaded, std::chrono::steady_clock::time_point now) const;
    void mark(uint64_t downloaded, std::chrono::steady_clock::time_point now);
};

// TMPDIR when set, else /tmp.
std::filesystem::path temporary_folder();

// No update image comes near this size; a body that passes it is not an
// image of ours, and it is stopped before it fills the temporary folder.
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

struct DownloadSettings {
    std::filesystem::path temp_dir;                     // the private download folder is made inside it
    std::string public_key;                             // base64 Ed25519 public key (configured_public_key())
    std::chrono::milliseconds timeout{600'000};         // the whole exchange, body included
    uint64_t max_image_bytes = kMaxImageBytes;          // the most a body may carry
    std::function<void(const DownloadProgress&)> emit;  // may be empty
};

// The folder the images go to: `temp_dir`/tarnwick-downloads-{uid}, made with
// mode 0700 and refused when it is a link, another user's or open to others.
std::filesystem::path download_folder(const std::filesystem::path& temp_dir);

// Downloads `url`, which must be the image of the core's last check, to
// "Tarnwick_Update_v{version}.tar.gz" in the download folder and answers the
// file's path. `version` may hold only letters, digits and ". _ + -". The
// image must carry the signature the manifest gave for it; a failed or
// refused download leaves no file behind. The body may not pass the length
// the answer announces, nor `max_image_bytes`: an answer announcing more is
// refused before the file is made, and a body that grows past its bound is
// stopped there. Downloads run one at a time.
Result<std::string> download_app_update(const DownloadSettings& settings, const std::string& url,
                                        const std::string& version);

// An image this run downloaded and verified.
struct VerifiedImage {
    std::string path;
    std::string signature;  // base64, as the manifest gave it
};

// The verified image at exactly this path, if this run wrote one there.
std::optional<VerifiedImage> verified_download(const std::string& path);
// Remembers a verified image (the download does this; tests that build their
// own signed image do too).
void record_verified_download(VerifiedImage image);

}  // namespace tarnwick::updater
