/*
 * Downloads an update image, but only the one the last update check chose, and only when a version
 * text fit for a file name, a signing key and a manifest signature are all present. Downloads run
 * one at a time under a mutex; the body streams into a file created exclusively in a per-user
 * private folder, bounded by the announced length or the image cap, with throttled progress
 * events. The finished file is flushed, mapped and its signature verified before it is kept; its
 * path then enters a process-wide list that verified_download answers from. On any earlier return
 * PartialFile removes the half-written file.
 */
#include "updater/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "http/http_client.hpp"
#include "updater/check.hpp"
#include "updater/manifest.hpp"
#include "updater/signature.hpp"

namespace tarnwick::updater {
namespace {

// Multiplying by 1000, rounding and dividing by 10 keeps one decimal: 1 of 3 bytes gives 333.33,
// rounded 333, so 33.3.
constexpr double kPercentScale = 1000.0;  // tenths of a percent
constexpr double kFullPercent = 100.0;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kImageFileMode = 0600;
constexpr const char* kWindowsInstallerText = "升级链接异常：检测到 Windows 安装包，无法在 macOS 环境下安装";

// Every image verified by this process, at most one per path; all access holds `mutex`.
struct VerifiedSlot {
    std::mutex mutex;
    std::vector<VerifiedImage> images;
};

VerifiedSlot& verified_slot() {
    static auto* slot = new VerifiedSlot();
    return *slot;
}

// Held for a whole download, from request to verification.
std::mutex& download_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::string errno_text(int error) { return std::strerror(error); }

void forget_verified_download(const std::string& path) {
    std::lock_guard lock(verified_slot().mutex);
    std::erase_if(verified_slot().images, [&](const VerifiedImage& known) { return known.path == path; });
}

// The version becomes part of the file name, so only letters, digits and . _ + - pass; an empty
// text, a "/" or a space fails.
bool is_version_text(const std::string& version) {
    if (version.empty()) return false;
    return std::all_of(version.begin(), version.end(), [](unsigned char ch) {
        return std::isalnum(ch) || ch == '.' || ch == '_' || ch == '+' || ch == '-';
    });
}

// Lets the installer test match any case, e.g. "SETUP.EXE".
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

// Closes the descriptor and, unless released, removes the file: a download
// that does not end verified leaves nothing behind.
struct PartialFile {
    int folder_fd = -1;
    int fd = -1;
    std::string name;
    bool keep = false;

    ~PartialFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !name.empty()) ::unlinkat(folder_fd, name.c_str(), 0);
        if (folder_fd >= 0) ::close(folder_fd);
    }
};

Result<int> open_private_folder(const std::filesystem::path& folder) {
    // An existing entry is accepted here and judged below: O_NOFOLLOW refuses a link in its place,
    // and the fstat requires this user's folder with no group or other permission bits.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        return make_error(errno_text(errno));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_error(errno_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
        ::close(fd);
        return make_error("the download folder is not a private folder of this user");
    }
    return fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
    // Retries interrupted writes and continues after short ones until every byte is written.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return success();
}

}  // namespace

nlohmann::ordered_json to_json(const DownloadProgress& progress) {
    nlohmann::ordered_json out;
    out["downloaded_bytes"] = progress.downloaded_bytes;
    out["total_bytes"] = progress.total_bytes;
    out["percent"] = progress.percent;
    return out;
}

double progress_percent(uint64_t downloaded, uint64_t total) {
    // An unknown length (0) reports 0 percent throughout the stream.
    if (total == 0) return 0.0;
    return std::round(static_cast<double>(downloaded) / static_cast<double>(total) * kPercentScale) / 10.0;
}

bool ProgressGate::due(uint64_t downloaded, std::chrono::steady_clock::time_point now) const {
    // Either enough new bytes or enough time since the last event makes one due.
    return downloaded - last_bytes >= kBytesBetweenEvents || now - last_time >= kTimeBetweenEvents;
}

void ProgressGate::mark(uint64_t downloaded, std::chrono::steady_clock::time_point now) {
    last_bytes = downloaded;
    last_time = now;
}

std::filesystem::path temporary_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR when set and non-empty, otherwise /tmp.
    return tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir)
                                                : std::filesystem::path("/tmp");
}

std::filesystem::path download_folder(const std::filesystem::path& temp_dir) {
    // The effective user id in the name gives each user a folder of their own.
    return temp_dir / ("tarnwick-downloads-" + std::to_string(::geteuid()));
}

Result<std::string> download_app_update(const DownloadSettings& settings, const std::string& url,
                                        const std::string& version) {
    // The refusals needing no network or lock come first, in this order: version text, address,
    // key, signature.
    if (!is_version_text(version))
        return make_error("Refused update version `" + version +
                          "`: only letters, digits and . _ + - may appear");
    auto image = last_checked_image();
    // The address must equal exactly what the last successful check chose; any other address is
    // refused.
    if (!image || image->url != url)
        return make_error("Refused download address: it is not the image of the last update check");
    if (settings.public_key.empty())
        return make_error(
            "Refused update download: no update signing key is configured (TARNWICK_UPDATE_PUBLIC_KEY)");
    if (!image->signature || image->signature->empty())
        return make_error("Refused update download: the release manifest gives no signature for this image");

    std::lock_guard one_at_a_time(download_mutex());
    const std::filesystem::path folder = download_folder(settings.temp_dir);
    const std::string name = "Tarnwick_Update_v" + version + std::string(kImageExtension);
    const std::string path = (folder / name).string();
    // Dropped before the file is touched, so no verified entry points at a file being rewritten,
    // even if this download fails.
    forget_verified_download(path);  // the file is about to change

    http::FetchRequest request;
    request.url = url;
    request.timeout = settings.timeout;

    enum class Stage { Requesting, Receiving };
    Stage stage = Stage::Requesting;
    // When set, it is the answer, taking precedence over the HTTP client's own error text.
    std::optional<Error> own_error;  // a refusal or file error of ours, answered unchanged
    PartialFile file;
    uint64_t total = 0;
    uint64_t limit = 0;  // the announced length, or the cap when none is announced
    uint64_t downloaded = 0;
    ProgressGate gate;
    auto emit = [&](const DownloadProgress& progress) {
        if (settings.emit) settings.emit(progress);
    };

    http::StreamSink sink;
    // Runs before any byte is written: the status, an ".exe" address and an announced length over
    // the cap each end the download before a file exists.
    sink.on_head = [&](const http::ResponseHead& head) -> Result<void> {
        if (head.status < 200 || head.status > 299) {
            own_error =
                make_error("Download failed with HTTP status " + http::status_with_reason(head.status));
            return make_error("status");
        }
        if (lower_ascii(url).ends_with(".exe")) {
            own_error = make_error(kWindowsInstallerText);
            return make_error("windows");
        }
        // No Content-Length gives 0, which below means an unknown length.
        total = head.content_length.value_or(0);
        if (total > settings.max_image_bytes) {
            own_error = make_error("Refused update download: the image announces " + std::to_string(total) +
                                   " bytes, more than the " + std::to_string(settings.max_image_bytes) +
                                   " an update may have");
            return make_error("too large");
        }
        // With no announced length the cap bounds the body; with one, the body may not exceed it.
        limit = total != 0 ? total : settings.max_image_bytes;
        auto folder_fd = open_private_folder(folder);
        if (!folder_fd.ok()) {
            own_error = make_error("Failed to create update file at " + path + ": " + folder_fd.error());
            return make_error("file");
        }
        file.folder_fd = folder_fd.value();
        // An older file of that name is replaced; the new one is created
        // exclusively, so nothing placed there in between is written through.
        ::unlinkat(file.folder_fd, name.c_str(), 0);
        file.fd = ::openat(file.folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           kImageFileMode);
        if (file.fd < 0) {
            own_error = make_error("Failed to create update file at " + path + ": " + errno_text(errno));
            return make_error("file");
        }
        file.name = name;
        // From here a failure is reported as a stream error rather than a failed start.
        stage = Stage::Receiving;
        const auto now = std::chrono::steady_clock::now();
        emit(DownloadProgress{0, total, 0.0});
        gate.mark(0, now);
        return success();
    };
    sink.on_chunk = [&](std::string_view chunk) -> Result<void> {
        // Checked before writing, so the file never holds more than the bound.
        if (chunk.size() > limit - downloaded) {
            own_error = make_error(
                "Error while downloading stream: the body passes " + std::to_string(limit) +
                (total != 0 ? " bytes, the announced length" : " bytes, the most an update may have"));
            return make_error("too long");
        }
        if (auto written = write_all(file.fd, chunk); !written.ok()) {
            own_error = make_error("Failed to write chunk to disk: " + written.error());
            return make_error("write");
        }
        downloaded += chunk.size();
        const auto now = std::chrono::steady_clock::now();
        if (gate.due(downloaded, now)) {
            emit(DownloadProgress{downloaded, total, progress_percent(downloaded, total)});
            gate.mark(downloaded, now);
        }
        return success();
    };

    auto fetched = http::http_get_streamed(request, sink);
    if (own_error) return std::move(*own_error);
    if (!fetched.ok()) {
        if (stage == Stage::Requesting) return make_error("Failed to initiate download: " + fetched.error());
        return make_error("Error while downloading stream: " + fetched.error());
    }
    // A body shorter than announced fails, e.g. 80 of 100 bytes.
    if (total != 0 && downloaded != total)
        return make_error("Error while downloading stream: received " + std::to_string(downloaded) +
                          " bytes of the announced " + std::to_string(total));
    // Flushed to disk before the file is read back for verification.
    if (::fsync(file.fd) != 0) return make_error("Failed to flush written update file: " + errno_text(errno));

    auto mapped = map_file(path);
    if (!mapped.ok()) return make_error("Refused update download: " + mapped.error());
    // Verifies the mapped bytes on disk, not the chunks as they arrived, against the manifest's
    // signature and the configured key.
    if (auto verified = verify_signature(mapped->bytes, *image->signature, settings.public_key);
        !verified.ok())
        return make_error("Refused update download: " + verified.error());

    file.keep = true;
    record_verified_download(VerifiedImage{path, *image->signature});
    // The total reported is the received count, so a download of unknown length still ends at 100
    // percent.
    emit(DownloadProgress{downloaded, downloaded, kFullPercent});
    return path;
}

// Answers a copy of the entry for exactly this path, or nothing.
std::optional<VerifiedImage> verified_download(const std::string& path) {
    std::lock_guard lock(verified_slot().mutex);
    for (const VerifiedImage& image : verified_slot().images)
        if (image.path == path) return image;
    return std::nullopt;
}

void record_verified_download(VerifiedImage image) {
    // Removing any older entry first keeps a single entry per path.
    forget_verified_download(image.path);
    std::lock_guard lock(verified_slot().mutex);
    verified_slot().images.push_back(std::move(image));
}

}  // namespace tarnwick::updater
