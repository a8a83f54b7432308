#include "updater/image.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater/descriptor.hpp"
#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::ArchiveEntry;
using testing::make_archive;
using testing::TempDir;
using Kind = ArchiveEntry::Kind;

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class ImageAttach : public ::testing::Test {
protected:
    void SetUp() override {
        mount = temp.path() / "work" / "mount";
        std::filesystem::create_directories(mount);
    }
    void TearDown() override { (void)detach_image(mount); }

    // Everything under the temporary folder, outside the mount point.
    std::vector<std::string> outside_entries() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
            auto relative = std::filesystem::relative(entry.path(), temp.path()).string();
            if (!relative.starts_with("work")) found.push_back(relative);
        }
        return found;
    }

    TempDir temp;
    std::filesystem::path mount;
};

TEST_F(ImageAttach, ExtractsTheBundleReadOnlyAndDetachRemovesIt) {
    auto entries = testing::bundle_entries("Tarnwick.app", "com.tarnwick.app");
    entries.push_back({"Tarnwick.app/Contents/MacOS/current", Kind::Link, "tarnwick"});
    entries.push_back(
        {"Tarnwick.app/Contents/MacOS/same", Kind::HardLink, "Tarnwick.app/Contents/MacOS/tarnwick"});
    entries.push_back({"Tarnwick.app/Contents/suid", Kind::File, "x", 04755});
    auto attached = attach_image(bytes_of(make_archive(entries)), mount);
    ASSERT_TRUE(attached.ok()) << attached.error();

    const auto macos = mount / "Tarnwick.app" / "Contents" / "MacOS";
    EXPECT_EQ(testing::read_text(macos / "tarnwick"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(std::filesystem::read_symlink(macos / "current"), "tarnwick");
    EXPECT_EQ(testing::read_text(macos / "same"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(testing::read_text(mount / "Tarnwick.app/Contents/Resources/bin/tarnwick-scanner-mac"),
              "helper");
    struct stat info {};
    ASSERT_EQ(::stat((macos / "tarnwick").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0555u);
    ASSERT_EQ(::stat(macos.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0555u);
    ASSERT_EQ(::stat((mount / "Tarnwick.app/Contents/suid").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0555u);
    ASSERT_EQ(::stat(mount.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);

    auto detached = detach_image(mount);
    ASSERT_TRUE(detached.ok()) << detached.error();
    EXPECT_FALSE(std::filesystem::exists(mount));
}

TEST_F(ImageAttach, EntriesThatWouldLeaveTheMountPointAreRefused) {
    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"parent path", {{"../escaped.txt", Kind::File, "x"}}, "entry leaves the image: ../escaped.txt"},
        {"deep parent path", {{"a/b/../../../escaped.txt", Kind::File, "x"}}, "leaves the image"},
        {"absolute path",
         {{"/tmp/escaped.txt", Kind::File, "x"}},
         "entry is an absolute path: /tmp/escaped.txt"},
        {"absolute link", {{"out", Kind::Link, "/etc"}}, "link out points outside the image: /etc"},
        {"link upwards", {{"out", Kind::Link, "../.."}}, "link out points outside the image: ../.."},
        {"write through a link",
         {{"dir", Kind::Link, "."}, {"dir/escaped.txt", Kind::File, "x"}},
         "dir is not a folder of the image"},
        {"hard link out", {{"hard", Kind::HardLink, "../../victim"}}, "hard link target leaves the image"},
        {"hard link to nothing", {{"hard", Kind::HardLink, "missing"}}, "names no file of the image"},
        {"fifo", {{"pipe", Kind::Fifo}}, "pipe is neither a file, a folder nor a link"},
        {"duplicate", {{"a.txt", Kind::File, "1"}, {"a.txt", Kind::File, "2"}}, "a.txt: File exists"},
    };
    testing::write_text(temp.path() / "victim", "victim");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto attached = attach_image(bytes_of(make_archive(c.entries)), mount);
        ASSERT_FALSE(attached.ok());
        EXPECT_NE(attached.error().find(c.error_part), std::string::npos) << attached.error();
        EXPECT_EQ(outside_entries(), std::vector<std::string>{"victim"});
        ASSERT_TRUE(detach_image(mount).ok());
        std::filesystem::create_directories(mount);
    }
}

// Unpacking counts every entry, the folders that an entry's path makes on
// the way included, each thing it makes once whatever the order of the
// archive, and each file's size as its header gives it, and checks
// the depth of its path, before making anything of it: past a limit it
// stops, and the entry that passed it is not there. The limits are small
// here so that the archives stay small.
TEST_F(ImageAttach, UnpackingStopsAtItsLimits) {
    const UnpackLimits limits{1000, 2500, 8, 4};
    auto file = [](const std::string& name, uint64_t size) {
        return ArchiveEntry{"Tarnwick.app/" + name, Kind::File, "", 0644, size};
    };
    auto folder_named = [](const std::string& name) {
        return ArchiveEntry{"Tarnwick.app/" + name, Kind::Folder, "", 0755};
    };
    const ArchiveEntry folder = folder_named("");
    // Three folders each listed after the file that made it, and the first
    // folders again: eight things, each made once.
    const std::vector<ArchiveEntry> folders_after_files = {
        folder,         file("a/x", 0),    folder_named("a/"), file("b/x", 0), folder_named("b/"),
        file("c/x", 0), folder_named("c"), folder_named("a/"), folder,         file("d", 0)};
    auto with = [](std::vector<ArchiveEntry> entries, const ArchiveEntry& more) {
        entries.push_back(more);
        return entries;
    };
    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::string error;   // empty: unpacked
        std::string absent;  // the entry that passed a limit
    };
    const std::vector<Case> cases = {
        {"at every limit", {folder, file("a", 1000), file("b", 1000), file("c", 500)}, "", ""},
        {"one file too large",
         {folder, file("a", 1001)},
         "更新应用中的文件超过 1000 bytes，已拒绝安装: Tarnwick.app/a",
         "a"},
        {"all files too large together",
         {folder, file("a", 1000), file("b", 1000), file("c", 501)},
         "更新应用解包后超过 2500 bytes，已拒绝安装",
         "c"},
        {"too many entries",
         {folder, file("1", 0), file("2", 0), file("3", 0), file("4", 0), file("5", 0), file("6", 0),
          file("7", 0), file("8", 0)},
         "更新应用的条目超过 8 个，已拒绝安装",
         "8"},
        {"at the depth limit", {folder, file("a/b/c", 0)}, "", ""},
        {"a path too deep",
         {folder, file("a/b/c/d", 0)},
         "更新应用中的路径超过 4 层，已拒绝安装: Tarnwick.app/a/b/c/d",
         "a"},
        {"more folders on the way than entries",
         {folder, file("a/b/x", 0), file("c/d/x", 0), file("e/f/x", 0)},
         "更新应用的条目超过 8 个，已拒绝安装",
         "e/f"},
        {"folders listed after their files, at the limit", folders_after_files, "", ""},
        {"folders listed after their files, one over", with(folders_after_files, file("e", 0)),
         "更新应用的条目超过 8 个，已拒绝安装", "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(mount);
        OwnedFd opened(::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(opened.valid());
        auto extracted = extract_archive_at(bytes_of(make_archive(c.entries)), opened.get(), limits);
        if (c.error.empty()) {
            EXPECT_TRUE(extracted.ok()) << extracted.error();
        } else {
            ASSERT_FALSE(extracted.ok());
            EXPECT_EQ(extracted.error(), c.error);
            EXPECT_FALSE(std::filesystem::exists(mount / "Tarnwick.app" / c.absent));
        }
        ASSERT_TRUE(detach_image(mount).ok());
    }
}

TEST_F(ImageAttach, AnythingButACompressedTarIsRefused) {
    auto attached = attach_image(bytes_of("not an archive at all"), mount);
    ASSERT_FALSE(attached.ok());
    EXPECT_TRUE(std::filesystem::is_empty(mount));
}

}  // namespace
}  // namespace tarnwick::updater
