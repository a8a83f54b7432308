#include "base/atomic_write.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    fs::path target = dir.path() / "matches.json";
    testing::write_text(target, "old content that is longer");
    ASSERT_TRUE(write_file_atomically(target, "new").ok());
    EXPECT_EQ(testing::read_text(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, FailureKeepsOldFileAndCleansUp) {
    TempDir dir;
    fs::path target = dir.path() / "blocked" / "file.json";
    auto result = write_file_atomically(target, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("No such file or directory"), std::string::npos);

    // A target that is a folder cannot be replaced: the rename fails, the
    // folder stays, and the temporary sibling is removed.
    fs::create_directory(dir.path() / "folder.json");
    testing::write_text(dir.path() / "folder.json" / "inside", "x");
    EXPECT_FALSE(write_file_atomically(dir.path() / "folder.json", "y").ok());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarnwick
