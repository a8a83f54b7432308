/*
 * Checks the bounded file readers. read_file returns a regular file's contents within a byte cap.
 * read_file_content reports each refusal as a FileReadFailure kind plus a message.
 * open_regular_file hands back a raw descriptor only for a regular file. Inputs are built in a
 * TempDir with test_support helpers, including a fifo, a link made by link_to_dev_zero and a
 * sparse file.
 */
#include "base/file_read.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FileRead, ReadsRegularFilesUpToTheCap) {
    TempDir dir;
    testing::write_text(dir.path() / "four", "abcd");
    // A file exactly as long as the cap is accepted, so the cap is an inclusive limit.
    auto exact = read_file(dir.path() / "four", 4);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(*exact, "abcd");
    testing::write_text(dir.path() / "empty", "");
    EXPECT_EQ(read_file(dir.path() / "empty", 4).value(), "");
    // A link to a regular file is read like the file.
    fs::create_symlink(dir.path() / "four", dir.path() / "link");
    EXPECT_EQ(read_file(dir.path() / "link", 4).value(), "abcd");
}

// Everything that is not a regular file within its cap fails at once, with
// the kind of failure for callers that treat them differently.
TEST(FileRead, RefusesWhatIsNotABoundedRegularFile) {
    TempDir dir;
    testing::HostileFifo fifo(dir.path() / "fifo");
    testing::link_to_dev_zero(dir.path() / "zero");
    fs::create_directory(dir.path() / "folder");
    testing::write_text(dir.path() / "five", "abcde");
    // Its 65 MiB size passes the 64 MiB cap used below by one MiB.
    testing::make_sparse_file(dir.path() / "sparse", 65 * kMiB);

    struct Case {
        const char* name;
        size_t cap;
        FileReadFailure failure;
        std::string error;
    };
    // The message names the cap in KiB or MiB when it is a whole multiple, and in bytes otherwise,
    // as 4 gives "4 bytes". A cap of 2 KiB plus 3 leaves the five-byte file within its limit. A
    // missing file reports the system error text with its code.
    const Case cases[] = {
        {"fifo", kMiB, FileReadFailure::NotRegularFile, "not a regular file"},
        {"zero", kMiB, FileReadFailure::NotRegularFile, "not a regular file"},
        {"folder", kMiB, FileReadFailure::NotRegularFile, "not a regular file"},
        {"five", 4, FileReadFailure::TooLarge, "larger than the limit of 4 bytes"},
        {"five", 2 * kKiB + 3, FileReadFailure::None, ""},
        {"sparse", 64 * kMiB, FileReadFailure::TooLarge, "larger than the limit of 64 MiB"},
        {"sparse", 4 * kKiB, FileReadFailure::TooLarge, "larger than the limit of 4 KiB"},
        {"missing", kMiB, FileReadFailure::System, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileContent content = read_file_content(dir.path() / c.name, c.cap);
        EXPECT_EQ(content.failure, c.failure);
        EXPECT_EQ(content.error, c.error);
        // A refusal must leave bytes empty rather than hold a partial read.
        if (c.failure != FileReadFailure::None) {
            EXPECT_EQ(content.bytes, "");
        }
    }
}

TEST(FileRead, OpenRegularFileRefusesAFifoWithoutWaiting) {
    TempDir dir;
    testing::HostileFifo fifo(dir.path() / "Power.log");
    // The test relies on this call returning a refusal rather than waiting on the fifo.
    auto opened = open_regular_file(fifo.path());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "not a regular file");

    testing::write_text(dir.path() / "plain", "x");
    auto plain = open_regular_file(dir.path() / "plain");
    ASSERT_TRUE(plain.ok()) << plain.error();
    char byte = 0;
    // The result is a plain descriptor that the caller reads with ::read and must close itself.
    EXPECT_EQ(::read(*plain, &byte, 1), 1);
    ::close(*plain);
}

}  // namespace
}  // namespace tarnwick
