// Saved state is replaced whole: the bytes go to a uniquely named temporary
// sibling ("<stem>.<pid>-<n>.json.tmp"), are flushed to disk, and the sibling
// is renamed over the target. A crash or a full disk leaves the old file whole,
// and two writers of one target never rename a half-written file.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick {

// Answers nothing on success, or the file-system error's text. Takes no lock:
// callers serialise their own read-modify-writes. The temporary file is
// removed when any step fails.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tarnwick
