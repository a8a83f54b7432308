// Fixtures of the updater's tests: a signing key pair made at run time (the
// private half exists only in the test's memory), bundles on disk, archives
// written entry by entry, and a loopback server for manifests and images.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace tarnwick::testing {

inline std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// An Ed25519 key pair for one test.
class SigningKey {
public:
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* raw = nullptr;
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1)
            throw std::runtime_error("cannot make an Ed25519 key");
        key_.reset(raw);
    }

    // Base64 of the 32 raw bytes of the public key.
    std::string public_key() const {
        std::string bytes(32, '\0');
        size_t length = bytes.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(bytes.data()), &length);
        bytes.resize(length);
        return base64(bytes);
    }

    // Base64 of the signature of these bytes.
    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        size_t length = signature.size();
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
            throw std::runtime_error("cannot sign");
        return base64(signature);
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// An Info.plist with this identifier and executable name, and this version
// when one is given.
inline std::string info_plist(const std::string& identifier, const std::string& executable,
                              const std::string& version = "") {
    const std::string version_entry =
        version.empty() ? ""
                        : "  <key>CFBundleShortVersionString</key>\n  <string>" + version + "</string>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>" +
           identifier +
           "</string>\n"
           "  <key>CFBundleExecutable</key>\n  <string>" +
           executable + "</string>\n" + version_entry + "</dict>\n</plist>\n";
}

// One entry of a test archive.
struct ArchiveEntry {
    enum class Kind { File, Folder, Link, HardLink, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string content;  // a file's bytes; a link's target
    unsigned mode = 0644;
    uint64_t zeros = 0;  // a file of this many zero bytes in place of `content`
};

// A gzip-compressed tar archive of exactly these entries, in this order.
inline std::string make_archive(const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    std::string out;
    auto append = [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    if (archive_write_open2(writer.get(), &out, nullptr, append, nullptr, nullptr) != ARCHIVE_OK)
        throw std::runtime_error("cannot open the archive writer");
    for (const ArchiveEntry& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(
                    entry.get(), static_cast<la_int64_t>(item.zeros ? item.zeros : item.content.size()));
                break;
            case ArchiveEntry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case ArchiveEntry::Kind::Link:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.content.c_str());
                break;
            case ArchiveEntry::Kind::HardLink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), item.content.c_str());
                break;
            case ArchiveEntry::Kind::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("cannot write an entry: ") +
                                     archive_error_string(writer.get()));
        if (item.kind == ArchiveEntry::Kind::File && !item.content.empty())
            archive_write_data(writer.get(), item.content.data(), item.content.size());
        if (item.kind == ArchiveEntry::Kind::File && item.zeros > 0) {
            const std::string block(1 << 20, '\0');
            for (uint64_t left = item.zeros; left > 0;) {
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
                archive_write_data(writer.get(), block.data(), piece);
                left -= piece;
            }
        }
    }
    archive_write_close(writer.get());
    return out;
}

// The entries of a bundle folder `name` (for example "Tarnwick.app") whose
// plist carries this identifier, executable name and version, with an
// executable file.
inline std::vector<ArchiveEntry> bundle_entries(const std::string& name, const std::string& identifier,
                                                const std::string& executable = "tarnwick",
                                                const std::string& program = "#!/bin/sh\nexit 0\n",
                                                const std::string& version = "") {
    return {
        {name + "/", ArchiveEntry::Kind::Folder, "", 0755},
        {name + "/Contents/", ArchiveEntry::Kind::Folder, "", 0755},
        {name + "/Contents/Info.plist", ArchiveEntry::Kind::File, info_plist(identifier, executable, version),
         0644},
        {name + "/Contents/MacOS/", ArchiveEntry::Kind::Folder, "", 0755},
        {name + "/Contents/MacOS/" + executable, ArchiveEntry::Kind::File, program, 0755},
        {name + "/Contents/Resources/bin/tarnwick-scanner-mac", ArchiveEntry::Kind::File, "helper", 0755},
    };
}

// A bundle on disk: folder/Contents/{Info.plist, MacOS/<executable>}.
inline void write_bundle(const std::filesystem::path& folder, const std::string& identifier,
                         const std::string& executable, const std::string& program) {
    std::filesystem::create_directories(folder / "Contents" / "MacOS");
    write_text(folder / "Contents" / "Info.plist", info_plist(identifier, executable));
    write_text(folder / "Contents" / "MacOS" / executable, program);
    std::filesystem::permissions(folder / "Contents" / "MacOS" / executable, std::filesystem::perms(0755));
}

// Lowers this process's limit of open descriptors so that exactly `count`
// more can be opened: every free slot below the highest open one is taken.
inline bool leave_free_descriptors(int count) {
    int highest = 2;
    for (int fd = 3; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
    const rlim_t cap = static_cast<rlim_t>(highest + 1 + count);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    for (int fd; (fd = ::fcntl(STDIN_FILENO, F_DUPFD, 0)) >= 0;) {
        if (fd > highest) {
            ::close(fd);
            break;
        }
    }
    return true;
}

// A user id that no account has and no process runs as, for a test that
// drops the program and its attacker to a user who may write only what the
// test gives them.
inline uid_t unused_uid() {
    constexpr uid_t kFirst = 61000;
    constexpr uid_t kSpread = 3000;
    auto running = [](uid_t uid) {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return false;
        bool found = false;
        while (dirent* entry = ::readdir(proc)) {
            struct stat info {};
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' &&
                ::stat(("/proc/" + std::string(entry->d_name)).c_str(), &info) == 0 && info.st_uid == uid) {
                found = true;
                break;
            }
        }
        ::closedir(proc);
        return found;
    };
    for (uid_t uid = kFirst + static_cast<uid_t>(::getpid()) % kSpread;; ++uid)
        if (::getpwuid(uid) == nullptr && !running(uid)) return uid;
}

// The elevation tool's stand-in copied into `folder` and made set-user-id
// root (the test must run as root), with these settings ("args", "gate",
// "environment", "keep-environment": see elevate_stand_in.cpp) in the file
// beside it; answers its path.
inline std::filesystem::path install_elevation_stand_in(
    const std::filesystem::path& folder, const std::filesystem::path& built,
    const std::map<std::string, std::string>& settings = {}) {
    std::filesystem::create_directories(folder);
    const auto tool = folder / "elevate";
    std::filesystem::copy_file(built, tool, std::filesystem::copy_options::overwrite_existing);
    if (::chown(tool.c_str(), 0, 0) != 0 || ::chmod(tool.c_str(), 04755) != 0)
        throw std::runtime_error("cannot make the elevation stand-in set-user-id root");
    std::string lines;
    for (const auto& [name, value] : settings) lines += name + "=" + value + "\n";
    write_text(folder / "settings", lines);
    return tool;
}

// The records that the stand-in added to `file`, one per run, each split at
// its NUL bytes.
inline std::vector<std::vector<std::string>> stand_in_records(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> runs;
    if (!std::filesystem::exists(file)) return runs;
    const std::string text = read_text(file);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string>& items = runs.emplace_back();
        for (size_t at = start, stop; (stop = text.find('\0', at)) < end; at = stop + 1)
            items.push_back(text.substr(at, stop - at));
    }
    return runs;
}

// The test's library that marks where it is loaded (mark_library.cpp), put
// in `folder` as "marked.so" and "listed.so" beside a configuration of the
// crypto library that loads the one by its path and the other by its name
// from the module folder: what a player's environment can name for a
// library of the program to load.
class MarkingLibrary {
public:
    MarkingLibrary(const std::filesystem::path& folder, const std::filesystem::path& built)
        : folder_(folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        for (const char* name : {"marked.so", "listed.so"})
            std::filesystem::copy_file(built, folder / name,
                                       std::filesystem::copy_options::overwrite_existing);
        write_text(folder / "openssl.cnf",
                   "openssl_conf = test_init\n"
                   "[test_init]\nproviders = test_providers\n"
                   "[test_providers]\ndefault = test_default\nmarked = test_marked\nlisted = test_listed\n"
                   "[test_default]\nactivate = 1\n"
                   "[test_marked]\nmodule = " +
                       (folder / "marked.so").string() +
                       "\nactivate = 1\n"
                       "[test_listed]\nactivate = 1\n");
        clear_marks();
    }

    // What has the crypto library load it.
    std::vector<std::pair<std::string, std::string>> crypto_environment() const {
        return {{"OPENSSL_CONF", (folder_ / "openssl.cnf").string()},
                {"OPENSSL_MODULES", folder_.string()},
                {"OPENSSL_ENGINES", folder_.string()}};
    }

    // That, and what has the loader load it.
    std::vector<std::pair<std::string, std::string>> environment() const {
        auto settings = crypto_environment();
        settings.emplace_back("LD_PRELOAD", (folder_ / "marked.so").string());
        settings.emplace_back("LD_LIBRARY_PATH", folder_.string());
        return settings;
    }

    // The marks left by processes with administrator rights, one a line.
    std::string root_marks() const {
        std::string found;
        const std::string text = read_text(folder_ / "marks");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start + 1);
            if (line.find(" euid 0 ") != std::string::npos) found += line;
        }
        return found;
    }

    // An empty file of marks that every user may add to.
    void clear_marks() const {
        write_text(folder_ / "marks", "");
        std::filesystem::permissions(folder_ / "marks", std::filesystem::perms(0666));
    }

private:
    std::filesystem::path folder_;
};

// A real HTTP server on 127.0.0.1 serving fixed bodies by path, announcing
// their length, or streaming them in chunks without one.
class UpdateServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        bool chunked = false;
        // Announced in place of the body's own length; the whole body is
        // still sent, so a body longer than this runs past it.
        std::optional<size_t> announced_length;
        // Without a length, the body repeated until the client hangs up.
        bool endless = false;
    };

    UpdateServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Stored reply{404, std::make_shared<const std::string>("not found"), false, std::nullopt, false};
            {
                std::lock_guard lock(mutex_);
                user_agents_.push_back(request.get_header_value("User-Agent"));
                auto found = replies_.find(request.path);
                if (found != replies_.end()) reply = found->second;
            }
            response.status = reply.status;
            // The body is streamed from the one stored copy, however large.
            std::shared_ptr<const std::string> body = reply.body;
            if (reply.endless) {
                response.set_chunked_content_provider("application/octet-stream",
                                                      [body](size_t, httplib::DataSink& sink) {
                                                          return sink.write(body->data(), body->size());
                                                      });
                return;
            }
            if (reply.announced_length) {
                response.set_content_provider(
                    *reply.announced_length, "application/octet-stream",
                    [body](size_t offset, size_t, httplib::DataSink& sink) {
                        for (size_t at = offset; at < body->size(); at += kPiece)
                            if (!sink.write(body->data() + at, std::min(kPiece, body->size() - at)))
                                return false;
                        return true;
                    });
                return;
            }
            if (!reply.chunked) {
                response.set_content_provider(body->size(), "application/octet-stream",
                                              [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                                  sink.write(body->data() + offset, std::min(length, kPiece));
                                                  return true;
                                              });
                return;
            }
            response.set_chunked_content_provider(
                "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                    if (offset < body->size())
                        sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
                    if (offset + kPiece >= body->size()) sink.done();
                    return true;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            listen_ended_ = true;
        });
        while (!server_.is_running() && !listen_ended_)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ~UpdateServer() {
        server_.stop();
        thread_.join();
    }

    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    void serve(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = Stored{reply.status, std::make_shared<const std::string>(std::move(reply.body)),
                                reply.chunked, reply.announced_length, reply.endless};
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

    std::vector<std::string> user_agents() {
        std::lock_guard lock(mutex_);
        return user_agents_;
    }

private:
    static constexpr size_t kPiece = 64 * 1024;

    struct Stored {
        int status;
        std::shared_ptr<const std::string> body;
        bool chunked;
        std::optional<size_t> announced_length;
        bool endless;
    };

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> listen_ended_{false};
    std::mutex mutex_;
    std::map<std::string, Stored> replies_;
    std::vector<std::string> user_agents_;
};

}  // namespace tarnwick::testing
