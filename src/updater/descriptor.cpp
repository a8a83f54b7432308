#include "updater/descriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace tarnwick::updater {

void OwnedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<OwnedFd> open_folder_at(int folder, const std::string& name) {
    OwnedFd opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return make_error(os_error_text(errno));
    return opened;
}

Result<uint64_t> copy_descriptor(int from, int to, uint64_t limit, std::string_view too_long) {
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(os_error_text(errno));
        if (n == 0) return total;
        total += static_cast<uint64_t>(n);
        if (total > limit) return make_error(std::string(too_long));
        for (ssize_t written = 0; written < n;) {
            ssize_t w = ::write(to, buffer.data() + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return make_error(os_error_text(errno));
            written += w;
        }
    }
}

Result<std::vector<std::string>> list_folder(int folder) {
    // A directory stream owns its descriptor, so it reads a duplicate,
    // opened afresh so that no earlier read's position is shared.
    int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return make_error(os_error_text(errno));
    DIR* stream = ::fdopendir(own);
    if (stream == nullptr) {
        int error = errno;
        ::close(own);
        return make_error(os_error_text(error));
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int error = errno;
    ::closedir(stream);
    if (error != 0) return make_error(os_error_text(error));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tarnwick::updater
