// Helpers shared by the test binaries: temporary folders, environment
// overrides and fixture paths. Real files, never mocks of the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& content);

// ../shared/fixtures/logs/<name>, beside the checkout.
std::filesystem::path fixture_log(const std::string& name);
std::filesystem::path source_dir();

}  // namespace tarnwick::testing
