#include "image_cache/fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/base64.hpp"
#include "base/file_read.hpp"
#include "base/runtime.hpp"
#include "card_data/lookup.hpp"
#include "card_data/store.hpp"
#include "http/http_client.hpp"
#include "image_cache/cache_dir.hpp"
#include "image_cache/image_bytes.hpp"

namespace tarnwick::image_cache {
namespace {

constexpr std::string_view kPendingStatus = "pending";

// IMAGE_DOWNLOAD_PERMITS. A fetch that finds no permit leaves its job in the
// queue instead of blocking a thread; a released permit goes straight to the
// next job in line.
struct DownloadPermits {
    std::mutex mutex;
    size_t available = kImageDownloadPermits;
    std::deque<std::function<void()>> waiting;
};

DownloadPermits& download_permits() {
    static auto* permits = new DownloadPermits();
    return *permits;
}

// Runs the job on the blocking pool once it holds a permit; the job gives the
// permit back with release_permit().
void run_with_permit(std::function<void()> job) {
    DownloadPermits& permits = download_permits();
    {
        std::lock_guard lock(permits.mutex);
        if (permits.available == 0) {
            permits.waiting.push_back(std::move(job));
            return;
        }
        --permits.available;
    }
    runtime::spawn_blocking(std::move(job));
}

void release_permit() {
    DownloadPermits& permits = download_permits();
    std::function<void()> next;
    {
        std::lock_guard lock(permits.mutex);
        if (permits.waiting.empty()) {
            ++permits.available;
            return;
        }
        next = std::move(permits.waiting.front());
        permits.waiting.pop_front();
    }
    runtime::spawn_blocking(std::move(next));
}

// The callers waiting for each cache file that is being downloaded.
struct InFlight {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<FetchDone>> waiting;
};

InFlight& in_flight() {
    static auto* table = new InFlight();
    return *table;
}

void finish_download(const std::string& key, const std::optional<std::string>& source) {
    std::vector<FetchDone> callers;
    {
        InFlight& table = in_flight();
        std::lock_guard lock(table.mutex);
        auto found = table.waiting.find(key);
        if (found == table.waiting.end()) return;
        callers = std::move(found->second);
        table.waiting.erase(found);
    }
    for (FetchDone& done : callers) done(source);
}

std::optional<std::string> http_body(const ImageClient& client, const std::string& url) {
    http::FetchRequest request;
    request.url = url;
    request.user_agent = client.user_agent;
    request.timeout = client.timeout;
    request.max_body_bytes = client.max_body_bytes;
    auto body = http::http_get(request);
    if (!body.ok()) return std::nullopt;
    return std::move(body).value();
}

// The id without one leading CORE_, VAN_ or WON_; empty when it has none.
std::string prefix_stripped_id(std::string_view card_id) {
    for (std::string_view prefix :
         {std::string_view("CORE_"), std::string_view("VAN_"), std::string_view("WON_")})
        if (card_id.starts_with(prefix)) return std::string(card_id.substr(prefix.size()));
    return {};
}

// Writes the file through a uniquely named temporary sibling and a rename, so
// a page never loads a half-written image under its name. Unlike saved state,
// nothing is flushed to disk first: the cache can always be fetched again,
// and every hit re-checks the whole file (a file cut short by a crash fails
// the PNG test and is fetched anew), while a flush per image would double the
// time each download holds its permit.
Result<void> write_cache_file(const std::filesystem::path& file, std::string_view bytes) {
    static std::atomic<uint64_t> counter{0};
    std::filesystem::path temp = file;
    temp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return make_error(std::strerror(errno));
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return make_error(reason);
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        return make_error(reason);
    }
    return success();
}

struct Download {
    std::shared_ptr<const ImageClient> client;
    std::string card_id;
    std::string resolution;
    std::string locale;
    std::optional<CardImageAsset> asset;
    std::filesystem::path file;
};

std::optional<std::string> download(const Download& job) {
    const ImageClient& client = *job.client;
    std::optional<std::string> body = http_body(
        client, job.asset ? job.asset->url
                          : render_address(client.render_base, job.locale, job.resolution, job.card_id));
    // A listed image comes only from the object storage; the render service
    // serves only what the card data does not list.
    const bool fallback = !body && !job.asset;
    if (fallback) {
        const std::string stripped = prefix_stripped_id(job.card_id);
        const bool try_stripped = !stripped.empty() && is_same_card(job.card_id, stripped);
        if (try_stripped)
            body =
                http_body(client, render_address(client.render_base, job.locale, job.resolution, stripped));
        if (!body && job.resolution == kResolutionHigh) {
            body = http_body(client,
                             render_address(client.render_base, job.locale, kResolutionLow, job.card_id));
            if (!body && try_stripped)
                body = http_body(client,
                                 render_address(client.render_base, job.locale, kResolutionLow, stripped));
        }
    }
    if (!body || !is_valid_png(*body)) return std::nullopt;
    if (job.asset && !matches_sha256(job.asset->sha256, *body)) return std::nullopt;
    if (fallback) return std::string(kPngDataPrefix) + encode_base64(*body);
    if (!write_cache_file(job.file, *body).ok()) return std::nullopt;
    return job.file.string();
}

// A cache hit: a valid PNG, with the listed digest when an asset is listed.
bool is_usable_cached_file(const std::filesystem::path& file, const std::optional<CardImageAsset>& asset) {
    auto bytes = read_file(file, kMaxImageBytes);
    if (!bytes.ok() || !is_valid_png(*bytes)) return false;
    return !asset || matches_sha256(asset->sha256, *bytes);
}

}  // namespace

std::optional<CardImageAsset> card_image_asset(std::string_view card_id, std::string_view locale,
                                               std::string_view resolution) {
    auto data = card_data::current_card_data();
    auto found = data->images.find(image_key(locale, resolution, card_id));
    if (found == data->images.end()) return std::nullopt;
    const card_data::ImageAsset& asset = found->second;
    return CardImageAsset{asset.status, asset.path, asset.sha256, data->base_url + asset.path};
}

bool is_same_card(std::string_view card_id, std::string_view other_card_id) {
    auto card = card_data::lookup_card(card_id);
    if (!card) return false;
    auto other = card_data::lookup_card(other_card_id);
    if (!other) return false;
    return card->name == other->name && card->english_name == other->english_name &&
           card->cost == other->cost && card->text == other->text && card->text_en == other->text_en;
}

std::string render_address(std::string_view render_base, std::string_view locale, std::string_view resolution,
                           std::string_view card_id) {
    std::string url(render_base);
    url.append("/v1/render/latest/")
        .append(locale)
        .append("/")
        .append(resolution)
        .append("/")
        .append(card_id);
    url.append(".png");
    return url;
}

void fetch_card_image(std::shared_ptr<const ImageClient> client, std::string card_id, std::string resolution,
                      std::string locale, FetchDone done) {
    if (!is_valid_card_id(card_id) || !is_valid_locale(locale) || !is_valid_resolution(resolution))
        return done(std::nullopt);
    std::optional<CardImageAsset> asset = card_image_asset(card_id, locale, resolution);
    if (asset && asset->status == kPendingStatus) return done(std::nullopt);

    const std::string fingerprint = card_data::card_fingerprint(
        asset ? std::optional<std::string_view>(asset->sha256) : std::nullopt, card_id);
    std::filesystem::path file =
        card_image_cache_dir() / cache_file_name(locale, resolution, card_id, fingerprint);
    if (is_usable_cached_file(file, asset)) return done(file.string());

    std::string key = file.string();
    {
        InFlight& table = in_flight();
        std::lock_guard lock(table.mutex);
        auto [entry, first] = table.waiting.try_emplace(key);
        entry->second.push_back(std::move(done));
        if (!first) return;  // the download already under way answers this caller too
    }
    // A download of this file may have ended between the look above and the
    // entry made here; its file is then in place and needs no second download.
    if (is_usable_cached_file(file, asset)) {
        finish_download(key, file.string());
        return;
    }
    Download job{std::move(client), std::move(card_id), std::move(resolution),
                 std::move(locale), std::move(asset),   std::move(file)};
    run_with_permit([job = std::move(job), key = std::move(key)] {
        std::optional<std::string> source;
        try {
            source = download(job);
        } catch (const std::exception&) {
            // Out of memory or the like: this image is simply not found; the
            // permit and the waiting callers must still be released.
        }
        release_permit();
        finish_download(key, source);
    });
}

}  // namespace tarnwick::image_cache
