#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/os_error.hpp"

namespace tarnwick {
namespace {

std::atomic<uint64_t> temp_counter{0};

Error errno_error(int err) { return make_error(os_error_text(err)); }

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    std::string name = target.stem().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(temp_counter.fetch_add(1));
    name += ".json.tmp";
    return target.parent_path() / name;
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temp = temporary_sibling(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno_error(errno);

    auto fail = [&](int err) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return errno_error(err);
    };

    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        fd = -1;
        return fail(errno);
    }
    fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

    // Make the rename itself durable; a failure here leaves the new file in
    // place, so it is not reported.
    std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
    int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return success();
}

}  // namespace tarnwick
