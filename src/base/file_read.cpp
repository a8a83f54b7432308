/*
 * Reads files through one checked open: open_checked opens without blocking, refuses anything but
 * a regular file and hands back the descriptor with the size fstat saw. open_regular_file keeps
 * only the descriptor or the text. read_file_content also checks the size cap before and during
 * reading and closes the descriptor on every path. read_file drops the failure kind.
 */
#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace tarnwick {
namespace {

constexpr const char* kNotRegularFile = "not a regular file";
constexpr size_t kReadChunkBytes = 64 * kKiB;

// Picks the largest unit that divides exactly: 1048576 gives "1 MiB", 65536 gives "64 KiB", 1000
// gives "1000 bytes", and a cap of 0 gives "0 MiB".
std::string size_text(size_t bytes) {
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

FileContent failed(FileReadFailure failure, std::string error) {
    FileContent content;
    content.failure = failure;
    content.error = std::move(error);
    return content;
}

struct OpenedFile {
    int fd = -1;
    FileReadFailure failure = FileReadFailure::None;
    std::string error;
    off_t size = 0;
};

OpenedFile open_checked(const std::filesystem::path& path) {
    OpenedFile opened;
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for
    // a writer; for a regular file it changes nothing, and it is cleared
    // below all the same.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.failure = FileReadFailure::System;
        opened.error = os_error_text(errno);
        return opened;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        opened.failure = FileReadFailure::System;
        opened.error = os_error_text(errno);
        ::close(fd);
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.failure = FileReadFailure::NotRegularFile;
        opened.error = kNotRegularFile;
        ::close(fd);
        return opened;
    }
    // Blocking is restored so later reads wait for data; if the flags cannot be read, the
    // descriptor stays non-blocking.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    opened.fd = fd;
    opened.size = info.st_size;
    return opened;
}

}  // namespace

Result<int> open_regular_file(const std::filesystem::path& path) {
    OpenedFile opened = open_checked(path);
    if (opened.fd < 0) return make_error(std::move(opened.error));
    return opened.fd;
}

FileContent read_file_content(const std::filesystem::path& path, size_t max_bytes) {
    OpenedFile opened = open_checked(path);
    if (opened.fd < 0) return failed(opened.failure, std::move(opened.error));
    const int fd = opened.fd;
    const std::string too_large = "larger than the limit of " + size_text(max_bytes);
    // The size fstat reported is checked first, so a file already over the cap is refused without
    // reading anything.
    if (static_cast<uint64_t>(opened.size) > max_bytes) {
        ::close(fd);
        return failed(FileReadFailure::TooLarge, too_large);
    }

    FileContent content;
    content.bytes.reserve(static_cast<size_t>(opened.size));
    // The file may grow while it is read; reading stops one byte past the cap.
    char buffer[kReadChunkBytes];
    for (;;) {
        // room never reaches zero, because the loop returns once the content passes max_bytes.
        // With a cap of 10, the reads ask for at most 11 bytes in total, and an eleventh byte
        // proves the file grew past the cap.
        const size_t room = max_bytes + 1 - content.bytes.size();
        ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            int err = errno;
            ::close(fd);
            return failed(FileReadFailure::System, os_error_text(err));
        }
        if (n == 0) break;
        content.bytes.append(buffer, static_cast<size_t>(n));
        if (content.bytes.size() > max_bytes) {
            ::close(fd);
            return failed(FileReadFailure::TooLarge, too_large);
        }
    }
    ::close(fd);
    return content;
}

Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
    FileContent content = read_file_content(path, max_bytes);
    if (!content.ok()) return make_error(std::move(content.error));
    return std::move(content.bytes);
}

}  // namespace tarnwick
