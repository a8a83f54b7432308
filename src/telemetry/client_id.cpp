/*
 * Returns the installation's telemetry client id from its file in a data folder, or creates the
 * file with a fresh random hex id when none exists. Only get_telemetry_client_id takes
 * data_file_lock(); the other two forms expect the caller to hold it.
 */
#include "telemetry/client_id.hpp"

#include <sys/stat.h>

#include <mutex>

#include "base/atomic_write.hpp"
#include "base/data_dir.hpp"
#include "base/file_read.hpp"
#include "base/random_id.hpp"
#include "base/utf8.hpp"

namespace tarnwick::telemetry {

Result<std::string> read_or_create_client_id_in(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kClientIdFileName;
    struct stat info;
    // Any stat failure, not only a missing file, leads to making and writing a new id.
    if (::stat(path.c_str(), &info) == 0) {
        std::string content = TRY(read_file(path, kMaxClientIdBytes));
        if (!is_valid_utf8(content.data(), content.size()))
            return make_error("the client id file is not valid UTF-8");
        return content;
    }
    std::string id = TRY(os_random_hex_id());
    TRY(write_file_atomically(path, id));
    return id;
}

Result<std::string> read_or_create_client_id() { return read_or_create_client_id_in(data_dir()); }

Result<std::string> get_telemetry_client_id() {
    std::lock_guard lock(data_file_lock());
    return read_or_create_client_id();
}

}  // namespace tarnwick::telemetry
