// The one way the program reads a file it did not just write itself: the data
// files, the game's log configuration, cached card data and images. A file
// there may be anything a player, another program or an attacker put at the
// path, so every read is bounded and never waits:
//   - the file is opened without blocking (a FIFO or a device must not hang
//     the caller, which is often the main loop or a thread holding a lock);
//   - only a regular file is read; anything else is an error, the same as a
//     file that cannot be read;
//   - each caller names a size cap fitting its content; a larger file is an
//     error before anything is read into memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tarnwick {

inline constexpr size_t kKiB = 1024;
inline constexpr size_t kMiB = 1024 * kKiB;

enum class FileReadFailure {
    None,
    System,          // the operating system refused (missing, permissions, I/O)
    NotRegularFile,  // a FIFO, a device, a socket or a directory
    TooLarge,        // over the caller's cap
};

struct FileContent {
    std::string bytes;
    FileReadFailure failure = FileReadFailure::None;
    std::string error;  // set when failure is not None
    bool ok() const { return failure == FileReadFailure::None; }
};

// Opens a regular file read-only without ever blocking; answers the
// descriptor (blocking reads again, close-on-exec) or the error text.
Result<int> open_regular_file(const std::filesystem::path& path);

// Reads a whole regular file of at most max_bytes. The error texts: the
// operating system's ("No such file or directory (os error 2)"), "not a
// regular file", or "larger than the limit of {cap}" with the cap in MiB, KiB
// or bytes.
FileContent read_file_content(const std::filesystem::path& path, size_t max_bytes);

// The same with the failure kind left out.
Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace tarnwick
