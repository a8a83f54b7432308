#include "updater/descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::TempDir;

// Bytes that are nowhere zero, so that no block of them reads as a hole.
std::string data_of(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + (seed + i) % 250);
    return bytes;
}

struct Piece {
    off_t offset;
    std::string bytes;
};

// A file of `size` bytes holding these pieces and holes everywhere else.
void write_pieces(const std::filesystem::path& file, const std::vector<Piece>& pieces, off_t size) {
    OwnedFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(out.valid());
    for (const Piece& piece : pieces)
        ASSERT_EQ(::pwrite(out.get(), piece.bytes.data(), piece.bytes.size(), piece.offset),
                  static_cast<ssize_t>(piece.bytes.size()));
    ASSERT_EQ(::ftruncate(out.get(), size), 0);
}

blkcnt_t blocks_of(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_blocks : -1;
}

// The copy holds the same bytes as the first `size` of the source and takes
// no more room on disk; zeros that the source holds as data become holes. A
// source that holds more than the size checked is refused.
TEST(CopyKeepingHoles, CopiesTheBytesAndNoMoreRoomThanTheSourceTakes) {
    constexpr off_t kMebibyte = off_t{1} << 20;
    struct Case {
        std::string name;
        std::vector<Piece> pieces;
        off_t file_size;
        uint64_t copied_size;
        std::string error;  // empty: copied
        bool fewer_blocks;  // the source wrote zeros that the copy leaves out
    };
    const std::vector<Case> cases = {
        {"data only", {{0, data_of(3 * kMebibyte + 5, 1)}}, 3 * kMebibyte + 5, 3 * kMebibyte + 5, "", false},
        {"data between holes",
         {{10, data_of(5000, 2)}, {kMebibyte, data_of(3000, 3)}, {2 * kMebibyte + 7, data_of(1, 4)}},
         3 * kMebibyte,
         3 * kMebibyte,
         "",
         false},
        {"nothing but a hole", {}, 64 * kMebibyte, 64 * kMebibyte, "", false},
        {"zeros written as data",
         {{0, std::string(256 * 1024, '\0')}, {256 * 1024, data_of(100, 5)}},
         256 * 1024 + 100,
         256 * 1024 + 100,
         "",
         true},
        {"more than the size checked", {{0, data_of(10000, 6)}}, 10000, 9999, "grew", false},
        {"a hole past the size checked", {{0, data_of(10000, 7)}}, 20000, 10000, "grew", false},
    };
    TempDir temp;
    const auto source = temp.path() / "source";
    const auto copy = temp.path() / "copy";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_pieces(source, c.pieces, c.file_size);
        std::filesystem::remove(copy);
        OwnedFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        OwnedFd to(::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(from.valid() && to.valid());
        auto copied = copy_keeping_holes(from.get(), to.get(), c.copied_size, "grew");
        if (!c.error.empty()) {
            EXPECT_EQ(copied.ok() ? "" : copied.error(), c.error);
            continue;
        }
        ASSERT_TRUE(copied.ok()) << copied.error();
        to.reset();
        EXPECT_TRUE(testing::read_text(copy) == testing::read_text(source)) << "the bytes differ";
        if (c.fewer_blocks) {
            EXPECT_LT(blocks_of(copy), blocks_of(source));
        } else {
            EXPECT_LE(blocks_of(copy), blocks_of(source));
        }
    }
}

// In a child process with exactly two descriptors free: removes everything
// below `folder`; answers the child's exit status (0 when it ran).
int remove_with_two_descriptors(const std::filesystem::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) ::_exit(3);
        if (!testing::leave_free_descriptors(2)) ::_exit(4);
        remove_tree_below(top);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tree far deeper than any bundle, with files and sealed folders on the
// way and a link to a folder outside it, is removed whole with two
// descriptors to spare; nothing the link names is touched.
TEST(RemoveTreeBelow, RemovesEveryLevelWithTwoDescriptors) {
    constexpr int kDepth = 1000;
    TempDir temp;
    const auto top = temp.path() / "top";
    const auto outside = temp.path() / "outside";
    std::filesystem::create_directories(top);
    std::filesystem::create_directories(outside);
    testing::write_text(outside / "kept", "kept");
    OwnedFd level(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; depth < kDepth; ++depth) {
        ASSERT_TRUE(level.valid()) << depth;
        for (const char* name : {"empty", "sealed", "d"}) ASSERT_EQ(::mkdirat(level.get(), name, 0755), 0);
        for (const char* name : {"file", "sealed/file"}) {
            const int file = ::openat(level.get(), name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ::close(file);
        }
        // Sealed with its file in it, as unpacking leaves what it wrote.
        ASSERT_EQ(::fchmodat(level.get(), "sealed", 0555, 0), 0);
        ASSERT_EQ(::symlinkat(outside.c_str(), level.get(), "out"), 0);
        level = OwnedFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    level.reset();
    EXPECT_EQ(remove_with_two_descriptors(top), 0);
    EXPECT_TRUE(std::filesystem::is_empty(top));
    EXPECT_EQ(testing::read_text(outside / "kept"), "kept");
}

}  // namespace
}  // namespace tarnwick::updater
