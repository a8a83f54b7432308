#include "updater/descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::TempDir;

// In a child process with exactly two descriptors free: removes everything
// below `folder`; answers the child's exit status (0 when it ran).
int remove_with_two_descriptors(const std::filesystem::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) ::_exit(3);
        // Every other slot below the limit taken, then two given back.
        constexpr rlim_t kLimit = 64;
        const rlimit limit{kLimit, kLimit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(4);
        std::vector<int> taken;
        for (int fd; (fd = ::dup(top)) >= 0;) taken.push_back(fd);
        if (taken.size() < 2) ::_exit(5);
        ::close(taken.back());
        ::close(taken[taken.size() - 2]);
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
