// The updater's heavy steps on an image of realistic size: the streamed
// download with its progress events and signature check, the check alone,
// and attaching (extracting) and detaching a bundle, and an archive that
// makes as many things as unpacking allows. The download's memory
// target is that the image is never held whole: its counter reports how far
// the process's peak resident size grew during the downloads. The copy of
// the archive that the root step makes is measured for a dense image and
// for a sparse one of the largest size taken.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "updater/check.hpp"
#include "updater/descriptor.hpp"
#include "updater/download.hpp"
#include "updater/image.hpp"
#include "updater/manifest.hpp"
#include "updater/signature.hpp"
#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

constexpr size_t kImageBytes = 64 * 1024 * 1024;

std::string pseudo_random_bytes(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

// The process's resident size now (VmRSS), in MiB.
double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void BM_DownloadAndVerify(benchmark::State& state) {
    testing::TempDir temp;
    testing::SigningKey key;
    testing::UpdateServer server;
    std::string image = pseudo_random_bytes(kImageBytes);
    const std::string signature = key.sign(image);
    server.serve("/image.tar.gz", {200, std::move(image)});
    image.clear();
    image.shrink_to_fit();
    nlohmann::ordered_json entry{{"url", server.url("/image.tar.gz")}, {"signature", signature}};
    server.serve(
        "/tarnwick/latest.json",
        {200, nlohmann::ordered_json{{"version", "0.3.0"}, {"platforms", {{platform_key(), entry}}}}.dump()});
    if (!check_app_update(CheckSettings{"0.2.72", server.base(), platform_key(), false}, std::nullopt).ok()) {
        state.SkipWithError("check failed");
        return;
    }
    DownloadSettings settings;
    settings.temp_dir = temp.path();
    settings.public_key = key.public_key();
    size_t events = 0;
    double baseline = 0.0;
    double growth = 0.0;
    // Sampled at the intermediate events, while the body streams; the last
    // event comes after the signature check, which maps the finished file.
    settings.emit = [&](const DownloadProgress& progress) {
        ++events;
        if (progress.downloaded_bytes == 0)
            baseline = resident_mib();
        else if (progress.downloaded_bytes < kImageBytes)
            growth = std::max(growth, resident_mib() - baseline);
    };

    for (auto _ : state) {
        auto path = download_app_update(settings, server.url("/image.tar.gz"), "0.3.0");
        if (!path.ok()) state.SkipWithError(path.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
    state.counters["rss_growth_while_streaming_MiB"] = growth;
    state.counters["events_per_download"] =
        static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifySignature(benchmark::State& state) {
    testing::SigningKey key;
    const std::string image = pseudo_random_bytes(kImageBytes);
    const std::string signature = key.sign(image);
    const std::string public_key = key.public_key();
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    for (auto _ : state) {
        auto verified = verify_signature(bytes, signature, public_key);
        if (!verified.ok()) state.SkipWithError(verified.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_VerifySignature)->Unit(benchmark::kMillisecond);

// Attaches and detaches the archive of these entries once an iteration;
// answers the archive's size.
size_t attach_and_detach(benchmark::State& state, const std::vector<testing::ArchiveEntry>& entries) {
    testing::TempDir temp;
    const std::string archive = testing::make_archive(entries);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
    const auto mount = temp.path() / "mount";
    for (auto _ : state) {
        std::filesystem::create_directory(mount);
        auto attached = attach_image(bytes, mount);
        if (!attached.ok()) state.SkipWithError(attached.error().c_str());
        (void)detach_image(mount);
    }
    return archive.size();
}

void BM_AttachAndDetach(benchmark::State& state) {
    auto entries = testing::bundle_entries("Tarnwick.app", "com.tarnwick.app", "tarnwick",
                                           pseudo_random_bytes(24 * 1024 * 1024));
    for (int i = 0; i < 200; ++i)
        entries.push_back({"Tarnwick.app/Contents/Resources/file" + std::to_string(i),
                           testing::ArchiveEntry::Kind::File,
                           std::string(4096, static_cast<char>('a' + i % 26))});
    const size_t archive_bytes = attach_and_detach(state, entries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive_bytes));
}
BENCHMARK(BM_AttachAndDetach)->Unit(benchmark::kMillisecond);

// Attaching and detaching an archive that makes as many things as unpacking
// allows: folders of one file each, each folder listed before its file (Arg
// 0) or after it (Arg 1), so that the folder entry names a folder already
// made. The time is that of making and removing every thing.
void BM_AttachAndDetachAtTheEntryLimit(benchmark::State& state) {
    const bool folders_after_files = state.range(0) != 0;
    constexpr size_t kBundleThings = 8;  // the bundle's folders and files
    auto entries = testing::bundle_entries("Tarnwick.app", "com.tarnwick.app");
    for (size_t pair = 0; kBundleThings + 2 * (pair + 1) <= kUnpackLimits.entries; ++pair) {
        const std::string folder = "Tarnwick.app/Contents/Resources/p" + std::to_string(pair) + "/";
        const testing::ArchiveEntry file{folder + "file", testing::ArchiveEntry::Kind::File, "x"};
        const testing::ArchiveEntry made{folder, testing::ArchiveEntry::Kind::Folder, "", 0755};
        entries.push_back(folders_after_files ? file : made);
        entries.push_back(folders_after_files ? made : file);
    }
    attach_and_detach(state, entries);
    state.counters["things"] = static_cast<double>(kUnpackLimits.entries);
}
BENCHMARK(BM_AttachAndDetachAtTheEntryLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The root step's copy of the archive into its staging folder (Arg 0: a
// dense image of realistic size; Arg 1: an image of the largest size taken
// that is a hole but for its first 64 KiB). The copy keeps the holes, so
// the second costs the time and the room of its data alone: the counter is
// the room the copy takes on disk.
void BM_CopyArchive(benchmark::State& state) {
    const bool sparse = state.range(0) != 0;
    testing::TempDir temp;
    const auto source = temp.path() / "archive";
    const auto copy = temp.path() / "copy";
    testing::write_text(source, pseudo_random_bytes(sparse ? 64 * 1024 : kImageBytes));
    if (sparse) std::filesystem::resize_file(source, kMaxImageBytes);
    const uint64_t size = std::filesystem::file_size(source);
    OwnedFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    blkcnt_t blocks = 0;
    for (auto _ : state) {
        ::lseek(from.get(), 0, SEEK_SET);
        OwnedFd to(::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        auto copied = copy_keeping_holes(from.get(), to.get(), size, "grew");
        if (!copied.ok()) state.SkipWithError(copied.error().c_str());
        struct stat info {};
        if (::fstat(to.get(), &info) == 0) blocks = info.st_blocks;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    constexpr double kBlockBytes = 512.0;
    state.counters["copy_on_disk_MiB"] = static_cast<double>(blocks) * kBlockBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_CopyArchive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::updater

BENCHMARK_MAIN();
