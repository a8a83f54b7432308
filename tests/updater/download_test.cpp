#include "updater/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater/check.hpp"
#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::SigningKey;
using testing::TempDir;
using testing::UpdateServer;

TEST(DownloadProgress, PercentHasOneDecimalPlace) {
    struct Case {
        uint64_t downloaded;
        uint64_t total;
        double percent;
    };
    const Case cases[] = {
        {0, 1000000, 0.0},
        {250000, 1000000, 25.0},
        {333333, 1000000, 33.3},
        {999499, 1000000, 99.9},
        {999500, 1000000, 100.0},
        {1000000, 1000000, 100.0},
        {5, 0, 0.0},
        {1, 8, 12.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.downloaded) + "/" + std::to_string(c.total));
        EXPECT_DOUBLE_EQ(progress_percent(c.downloaded, c.total), c.percent);
    }
    EXPECT_EQ(to_json(DownloadProgress{250000, 1000000, 25.0}).dump(),
              R"({"downloaded_bytes":250000,"total_bytes":1000000,"percent":25.0})");
}

TEST(DownloadProgress, AnEventIsDueAfter128KiBOr100ms) {
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
    ProgressGate gate;
    gate.mark(1000, start);
    EXPECT_FALSE(gate.due(1000 + 131071, start + std::chrono::milliseconds(99)));
    EXPECT_TRUE(gate.due(1000 + 131072, start));
    EXPECT_TRUE(gate.due(1001, start + std::chrono::milliseconds(100)));
}

class UpdateDownload : public ::testing::Test {
protected:
    void SetUp() override {
        forget_last_check();
        settings.temp_dir = temp.path();
        settings.public_key = key.public_key();
        settings.emit = [this](const DownloadProgress& progress) { events.push_back(progress); };
    }

    // Serves the image and a manifest whose entry for this machine names it,
    // then checks, so that the image is the last check's.
    std::string publish(const std::string& path, const std::string& image, bool chunked = false,
                        std::optional<std::string> signature = std::nullopt, int status = 200) {
        return publish_reply(path, {status, image, chunked}, signature);
    }

    std::string publish_reply(const std::string& path, UpdateServer::Reply reply,
                              std::optional<std::string> signature = std::nullopt) {
        if (!signature) signature = key.sign(reply.body);
        server.serve(path, std::move(reply));
        nlohmann::ordered_json entry{{"url", server.url(path)}};
        entry["signature"] = *signature;
        nlohmann::ordered_json manifest{{"version", "0.3.0"}, {"platforms", {{platform_key(), entry}}}};
        server.serve("/tarnwick/latest.json", {200, manifest.dump()});
        auto checked =
            check_app_update(CheckSettings{"0.2.72", server.base(), platform_key(), false}, std::nullopt);
        EXPECT_TRUE(checked.ok()) << checked.error();
        return server.url(path);
    }

    std::filesystem::path folder() const { return download_folder(temp.path()); }

    TempDir temp;
    SigningKey key;
    UpdateServer server;
    DownloadSettings settings;
    std::vector<DownloadProgress> events;
};

std::string sample_image(size_t size) {
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 7919) % 251);
    return image;
}

TEST_F(UpdateDownload, StreamsAKnownLengthWithProgressAndKeepsTheVerifiedFile) {
    const std::string image = sample_image(1000000);
    const std::string url = publish("/img.tar.gz", image);
    auto path = download_app_update(settings, url, "0.3.0");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, (folder() / "Tarnwick_Update_v0.3.0.tar.gz").string());
    EXPECT_EQ(testing::read_text(*path), image);

    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(to_json(events.front()).dump(),
              R"({"downloaded_bytes":0,"total_bytes":1000000,"percent":0.0})");
    EXPECT_EQ(to_json(events.back()).dump(),
              R"({"downloaded_bytes":1000000,"total_bytes":1000000,"percent":100.0})");
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_GT(events[i].downloaded_bytes, events[i - 1].downloaded_bytes);
        EXPECT_EQ(events[i].total_bytes, 1000000u);
        EXPECT_DOUBLE_EQ(events[i].percent, progress_percent(events[i].downloaded_bytes, 1000000));
    }

    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto verified = verified_download(*path);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->signature, key.sign(image));
}

TEST_F(UpdateDownload, AnUnknownLengthReportsZeroUntilTheLastEvent) {
    const std::string image = sample_image(700000);
    const std::string url = publish("/chunked.tar.gz", image, /*chunked=*/true);
    auto path = download_app_update(settings, url, "latest");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(std::filesystem::path(*path).filename(), "Tarnwick_Update_vlatest.tar.gz");
    EXPECT_EQ(testing::read_text(*path), image);
    ASSERT_GE(events.size(), 2u);
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].total_bytes, 0u);
        EXPECT_DOUBLE_EQ(events[i].percent, 0.0);
    }
    EXPECT_EQ(to_json(events.back()).dump(),
              R"({"downloaded_bytes":700000,"total_bytes":700000,"percent":100.0})");
}

TEST_F(UpdateDownload, RefusalsWriteNothing) {
    const std::string image = sample_image(4096);
    struct Case {
        std::string name;
        std::function<std::string()> arrange;  // answers the address to download
        std::string version;
        std::string error;
    };
    const Case cases[] = {
        {"windows installer", [&] { return publish("/Setup.EXE", image); }, "0.3.0",
         "升级链接异常：检测到 Windows 安装包，无法在 macOS 环境下安装"},
        {"windows installer that is missing",
         [&] { return publish("/Gone.EXE", image, false, std::nullopt, 404); }, "0.3.0",
         "Download failed with HTTP status 404 Not Found"},
        {"wrong signature", [&] { return publish("/a.tar.gz", image, false, key.sign("other bytes")); },
         "0.3.0", "Refused update download: the signature does not match the image"},
        {"signature of another key",
         [&] { return publish("/a.tar.gz", image, false, SigningKey().sign(image)); }, "0.3.0",
         "Refused update download: the signature does not match the image"},
        {"no signature", [&] { return publish("/a.tar.gz", image, false, std::string()); }, "0.3.0",
         "Refused update download: the release manifest gives no signature for this image"},
        {"garbled signature", [&] { return publish("/a.tar.gz", image, false, std::string("not base64!")); },
         "0.3.0",
         "Refused update download: the signature is not the base64 text of a 64-byte Ed25519 signature"},
        {"version with a path", [&] { return publish("/a.tar.gz", image); }, "../x",
         "Refused update version `../x`: only letters, digits and . _ + - may appear"},
        {"empty version", [&] { return publish("/a.tar.gz", image); }, "",
         "Refused update version ``: only letters, digits and . _ + - may appear"},
        {"address of no check",
         [&] {
             publish("/a.tar.gz", image);
             return server.url("/b.tar.gz");
         },
         "0.3.0", "Refused download address: it is not the image of the last update check"},
        {"no check at all",
         [&] {
             forget_last_check();
             return server.url("/a.tar.gz");
         },
         "0.3.0", "Refused download address: it is not the image of the last update check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = c.arrange();
        auto path = download_app_update(settings, url, c.version);
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error(), c.error);
        std::error_code ec;
        EXPECT_TRUE(!std::filesystem::exists(folder()) || std::filesystem::is_empty(folder()));
    }
}

TEST_F(UpdateDownload, WithoutAConfiguredKeyNothingIsFetched) {
    const std::string url = publish("/a.tar.gz", sample_image(10));
    settings.public_key.clear();
    auto path = download_app_update(settings, url, "0.3.0");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(),
              "Refused update download: no update signing key is configured (TARNWICK_UPDATE_PUBLIC_KEY)");
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(UpdateDownload, ALinkPlacedAtTheFileNameIsReplacedNotFollowed) {
    const std::string image = sample_image(2048);
    const std::string url = publish("/a.tar.gz", image);
    std::filesystem::create_directory(folder());
    std::filesystem::permissions(folder(), std::filesystem::perms(0700));
    const auto victim = temp.path() / "victim.txt";
    testing::write_text(victim, "keep me");
    std::filesystem::create_symlink(victim, folder() / "Tarnwick_Update_v0.3.0.tar.gz");

    auto path = download_app_update(settings, url, "0.3.0");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_FALSE(std::filesystem::is_symlink(*path));
    EXPECT_EQ(testing::read_text(*path), image);
    EXPECT_EQ(testing::read_text(victim), "keep me");
}

TEST_F(UpdateDownload, AFolderOpenToOthersIsRefused) {
    const std::string url = publish("/a.tar.gz", sample_image(16));
    std::filesystem::create_directory(folder());
    std::filesystem::permissions(folder(), std::filesystem::perms(0777));
    auto path = download_app_update(settings, url, "0.3.0");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "Failed to create update file at " +
                                (folder() / "Tarnwick_Update_v0.3.0.tar.gz").string() +
                                ": the download folder is not a private folder of this user");
}

TEST_F(UpdateDownload, ASecondDownloadReplacesTheFirst) {
    const std::string first = sample_image(3000);
    auto one = download_app_update(settings, publish("/one.tar.gz", first), "0.3.0");
    ASSERT_TRUE(one.ok()) << one.error();
    const std::string second = first + "more";
    auto two = download_app_update(settings, publish("/two.tar.gz", second), "0.3.0");
    ASSERT_TRUE(two.ok()) << two.error();
    EXPECT_EQ(*one, *two);
    EXPECT_EQ(testing::read_text(*two), second);
    EXPECT_EQ(verified_download(*two)->signature, key.sign(second));
}

// A body may not run past the length its answer announces, nor past the
// cap when it announces none: the download stops there, and whatever it
// wrote is removed.
TEST_F(UpdateDownload, ABodyPastItsBoundIsStoppedAndRemoved) {
    constexpr uint64_t kCap = 1 << 20;
    settings.max_image_bytes = kCap;
    settings.timeout = std::chrono::seconds(30);  // an unbounded download fails by time instead of hanging
    struct Case {
        std::string name;
        UpdateServer::Reply reply;
        uint64_t bound;  // no event may report more
        std::string error;
    };
    const std::vector<Case> cases = {
        {"longer than announced",
         {200, sample_image(400000), false, 100000},
         100000,
         "Refused update download: the signature does not match the image"},
        {"no length, past the cap",
         {200, sample_image(kCap + 300000), true},
         kCap,
         "Error while downloading stream: the body passes 1048576 bytes, the most an update may have"},
        {"no length, endless",
         {200, sample_image(65536), false, std::nullopt, true},
         kCap,
         "Error while downloading stream: the body passes 1048576 bytes, the most an update may have"},
        {"announces more than the cap",
         {200, sample_image(kCap + 1)},
         0,
         "Refused update download: the image announces 1048577 bytes, more than the 1048576 an update may "
         "have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto path = download_app_update(settings, publish_reply("/big.tar.gz", c.reply), "0.3.0");
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error(), c.error);
        for (const DownloadProgress& event : events) EXPECT_LE(event.downloaded_bytes, c.bound);
        EXPECT_TRUE(!std::filesystem::exists(folder()) || std::filesystem::is_empty(folder()));
    }
}

}  // namespace
}  // namespace tarnwick::updater
