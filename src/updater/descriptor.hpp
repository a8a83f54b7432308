// Open descriptors of files and folders, for work that must not resolve a
// path twice: a folder opened once is the folder worked on, whatever its
// name becomes afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::updater {

// Owns a descriptor and closes it when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// Opens the entry `name` of `folder` as a folder, never through a link.
Result<OwnedFd> open_folder_at(int folder, const std::string& name);

// Copies what `from` reads until its end into `to`; fails with the system's
// text, or with `too_long` once more than `limit` bytes came.
Result<uint64_t> copy_descriptor(int from, int to, uint64_t limit, std::string_view too_long);

// The names in the open folder, without "." and "..", sorted.
Result<std::vector<std::string>> list_folder(int folder);

}  // namespace tarnwick::updater
