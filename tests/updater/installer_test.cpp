#include "updater/installer.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "base/child_process.hpp"
#include "updater/bundle.hpp"
#include "updater/download.hpp"
#include "updater/install_mode.hpp"
#include "updater/swap.hpp"
#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::ArchiveEntry;
using testing::SigningKey;
using testing::TempDir;

constexpr const char* kIdentifier = "com.tarnwick.app";
constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho new\n";
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);

bool running_as_root() { return ::geteuid() == 0; }

bool wait_for_file(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + kRunLimit;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kPoll);
    return std::filesystem::exists(file);
}

// A piece of the test run in a child process as another user (as the player,
// or as another process of theirs), leading a process group of its own: the
// program as a player's desktop starts it, and what the elevation tool and
// the install mode run inside.
class AsUser {
public:
    AsUser(uid_t uid, const std::function<std::string()>& body) {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::close(channel[0]);
            if (uid != ::geteuid() &&
                (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(3);
            const std::string text = body();
            for (size_t at = 0; at < text.size();) {
                ssize_t n = ::write(channel[1], text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::_exit(0);
        }
        ::setpgid(pid_, pid_);
        ::close(channel[1]);
        out_ = channel[0];
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    ~AsUser() {
        if (pid_ > 0) {
            kill_group();
            (void)answer();
        }
    }

    // Ends the child's whole group at once.
    void kill_group() const { ::kill(-pid_, SIGKILL); }

    // What the child answered; after `limit` its group is killed and the
    // answer ends in "timed out".
    std::string answer(std::chrono::milliseconds limit = kRunLimit) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
                kill_group();
                text += "timed out";
                break;
            }
            ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return text;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A program installed at <temp>/install/Tarnwick.app, a temporary folder for
// the installer's work, a download folder, and images signed by a key of
// this test.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path();
        install_dir = root / "install";
        target = install_dir / "Tarnwick.app";
        work_tmp = root / "tmp";
        downloads = root / "downloads";
        std::filesystem::create_directories(work_tmp);
        std::filesystem::create_directories(downloads);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        settings.executable = target / "Contents" / "MacOS" / "tarnwick";
        settings.bundle_identifier = kIdentifier;
        settings.temp_dir = work_tmp;
        settings.public_key = key.public_key();
        // The program beside the test's files, where a player of no account
        // can read it: the build folder may be closed to other users.
        std::filesystem::create_directories(root / "program");
        program = root / "program" / "tarnwick";
        std::error_code linked;
        std::filesystem::create_hard_link(TARNWICK_PROGRAM, program, linked);
        if (linked) std::filesystem::copy_file(TARNWICK_PROGRAM, program);
        settings.install_program = program;
    }

    void TearDown() override {
        // Whatever a test made read-only goes back to writable for removal.
        std::error_code ignored;
        std::filesystem::permissions(install_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }

    // Writes the image into the download folder, signs it and remembers it
    // as this run's download.
    std::string image_of(const std::vector<ArchiveEntry>& entries, const std::string& name = "image.tar.gz") {
        const std::string bytes = testing::make_archive(entries);
        const auto path = (downloads / name).string();
        testing::write_text(path, bytes);
        ::chmod(path.c_str(), 0644);
        record_verified_download(VerifiedImage{path, key.sign(bytes)});
        return path;
    }

    std::string new_bundle_image(const std::string& executable = "tarnwick") {
        return image_of(testing::bundle_entries("Tarnwick.app", kIdentifier, executable, kNewProgram));
    }

    // Runs the installation; answers the error text, or "restart <path>" when
    // it restarted.
    std::string install(const std::string& image) {
        std::string restarted;
        auto result = install_and_restart(image, settings, [&](const std::filesystem::path& executable) {
            restarted = "restart " + executable.string();
        });
        return result.ok() ? restarted : result.error();
    }

    std::string restart_text() const { return "restart " + (target / "Contents/MacOS/tarnwick").string(); }

    std::string installed_program() const {
        return testing::read_text(target / "Contents" / "MacOS" / "tarnwick");
    }

    // Names left in the install folder and the temporary folder besides the bundle.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& folder : {install_dir, work_tmp})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path() != target) names.push_back(entry.path().filename().string());
        return names;
    }

    // The player, a user of no account, may write their temporary and
    // download folders and, when `owns_install_folder`, the install folder;
    // the installed bundle is root's, as an administrator's installation
    // leaves it. Needs rights.
    void become_player_of_root_bundle(bool owns_install_folder) {
        player = testing::unused_uid();
        std::filesystem::permissions(root, std::filesystem::perms(0755));
        for (const auto& folder : {work_tmp, downloads}) {
            ASSERT_EQ(::chown(folder.c_str(), player, player), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), player, player), 0);
        }
        std::filesystem::permissions(install_dir, std::filesystem::perms(0755));
        if (owns_install_folder) {
            ASSERT_EQ(::chown(install_dir.c_str(), player, player), 0);
        }
    }

    // The player owns the install folder and the bundle in it, as a player
    // who installed it themselves. Needs rights.
    void become_owner_of_bundle() {
        player = testing::unused_uid();
        std::filesystem::permissions(root, std::filesystem::perms(0755));
        for (const auto& folder : {work_tmp, downloads, install_dir}) {
            ASSERT_EQ(::chown(folder.c_str(), player, player), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), player, player), 0);
        }
    }

    // The installation as the player who installed the bundle themselves: as
    // root, a user of no account; otherwise this user.
    std::string install_as_owner(const std::string& image) {
        if (!running_as_root()) return install(image);
        become_owner_of_bundle();
        return AsUser(player, [&] { return install(image); }).answer();
    }

    // The installation as the player who may not write the installed bundle
    // or its folder: as root, a user of no account; otherwise this user with
    // the folder made read-only.
    std::string install_without_rights(const std::string& image) {
        if (!running_as_root()) {
            std::filesystem::permissions(install_dir, std::filesystem::perms(0555));
            return install(image);
        }
        become_player_of_root_bundle(false);
        return AsUser(player, [&] { return install(image); }).answer();
    }

    // The elevation stand-in, set-user-id root, recording its arguments into
    // <root>/elevation/args.
    void use_elevation_stand_in() {
        settings.elevate_tool =
            testing::install_elevation_stand_in(root / "elevation", TARNWICK_ELEVATE_STAND_IN);
    }

    TempDir temp;
    SigningKey key;
    std::filesystem::path root, install_dir, target, work_tmp, downloads, program;
    InstallSettings settings;
    uid_t player = 0;
};

TEST_F(Installer, ReplacesTheBundleWithTheFirstMatchingOneAndRestarts) {
    auto entries = testing::bundle_entries("A-Other.app", "com.example.other");
    for (auto& entry : testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick-next", kNewProgram))
        entries.push_back(entry);
    for (auto& entry :
         testing::bundle_entries("Z-Second.app", kIdentifier, "tarnwick", "#!/bin/sh\necho second\n"))
        entries.push_back(entry);
    entries.push_back({"README.txt", ArchiveEntry::Kind::File, "read me"});

    EXPECT_EQ(install_as_owner(image_of(entries)),
              "restart " + (target / "Contents/MacOS/tarnwick-next").string());
    EXPECT_EQ(testing::read_text(target / "Contents/MacOS/tarnwick-next"), kNewProgram);
    EXPECT_FALSE(std::filesystem::exists(target / "Contents/MacOS/tarnwick"));
    EXPECT_EQ(testing::read_text(target / "Contents/Resources/bin/tarnwick-scanner-mac"), "helper");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // The installed copy is the player's to write, so the next update can
    // replace it.
    struct stat info {};
    ASSERT_EQ(::stat((target / "Contents").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, running_as_root() ? player : ::geteuid());
    EXPECT_EQ(info.st_mode & 0700, 0700u);
}

TEST_F(Installer, RefusesImagesWithoutAUsableBundleAndCleansUp) {
    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    auto with = [](std::vector<ArchiveEntry> entries, const ArchiveEntry& extra) {
        entries.push_back(extra);
        return entries;
    };
    auto without_program = testing::bundle_entries("Tarnwick.app", kIdentifier);
    std::erase_if(without_program, [](const ArchiveEntry& e) { return e.path.ends_with("MacOS/tarnwick"); });
    auto not_executable = testing::bundle_entries("Tarnwick.app", kIdentifier);
    for (auto& e : not_executable)
        if (e.path.ends_with("MacOS/tarnwick")) e.mode = 0644;
    // "../Info.plist" names an existing file with an execute bit, but not one
    // inside Contents/MacOS.
    auto names_a_path = testing::bundle_entries("Tarnwick.app", kIdentifier);
    for (auto& e : names_a_path)
        if (e.path.ends_with("Info.plist")) {
            e.content = testing::info_plist(kIdentifier, "../Info.plist");
            e.mode = 0755;
        }
    const std::vector<Case> cases = {
        {"other identifiers only",
         with(testing::bundle_entries("Tarnwick.app", "com.example.other"),
              {"Tarnwick-copy/Contents/Info.plist", ArchiveEntry::Kind::File,
               testing::info_plist(kIdentifier, "x")}),
         "更新镜像中未找到匹配的 Tarnwick 应用"},
        {"no bundle at all",
         {{"notes.txt", ArchiveEntry::Kind::File, "x"}},
         "更新镜像中未找到匹配的 Tarnwick 应用"},
        {"executable missing", without_program, "更新应用缺少有效的可执行文件"},
        {"executable not executable", not_executable, "更新应用缺少有效的可执行文件"},
        {"executable is a folder", testing::bundle_entries("Tarnwick.app", kIdentifier, "dir"), ""},
        {"executable names a path", names_a_path, "更新应用缺少有效的可执行文件"},
        {"entry outside the image",
         with(testing::bundle_entries("Tarnwick.app", kIdentifier),
              {"../../escaped.txt", ArchiveEntry::Kind::File, "x"}),
         "无法挂载更新镜像: entry leaves the image: ../../escaped.txt"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "executable is a folder") {
            // The plist names "dir", and Contents/MacOS/dir is a folder.
            std::erase_if(c.entries, [](const ArchiveEntry& e) { return e.path.ends_with("MacOS/dir"); });
            c.entries.push_back({"Tarnwick.app/Contents/MacOS/dir/", ArchiveEntry::Kind::Folder, "", 0755});
            c.error = "更新应用缺少有效的可执行文件";
        }
        EXPECT_EQ(install(image_of(c.entries)), c.error);
        EXPECT_EQ(installed_program(), kOldProgram);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        std::filesystem::remove(downloads / "image.tar.gz");
    }
    EXPECT_FALSE(std::filesystem::exists(root / "escaped.txt"));
}

TEST_F(Installer, RefusesBeforeAnyWork) {
    const std::string image = new_bundle_image();
    EXPECT_EQ(install((root / "missing.tar.gz").string()),
              "Installer file not found at: " + (root / "missing.tar.gz").string());

    InstallSettings loose = settings;
    loose.executable = root / "bin" / "tarnwick";
    auto outside = install_and_restart(image, loose, [](const std::filesystem::path&) {});
    EXPECT_EQ(outside.error(), "无法定位当前应用，请从已安装的 Tarnwick.app 中更新");

    const auto stranger = (downloads / "stranger.tar.gz").string();
    std::filesystem::copy_file(image, stranger);
    EXPECT_EQ(install(stranger), "更新文件未经本次下载校验，已拒绝安装: " + stranger);

    testing::write_text(image, testing::read_text(image) + "tampered");
    EXPECT_EQ(install(image), "更新文件签名校验失败，已拒绝安装: the signature does not match the image");

    // A pipe at the download's path is refused, not waited on.
    const auto pipe = downloads / "pipe.tar.gz";
    testing::HostileFifo fifo(pipe);
    record_verified_download(VerifiedImage{pipe.string(), verified_download(image)->signature});
    EXPECT_EQ(install(pipe.string()), "更新文件签名校验失败，已拒绝安装: not a regular file");

    EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
    EXPECT_EQ(installed_program(), kOldProgram);
}

// The swap exchanges the bundles in one step; a step that fails before it
// leaves the old bundle, one that fails after it exchanges them back, and
// when even that fails the old bundle stays in the staging folder, named.
TEST_F(Installer, AFailedSwapStepPutsTheOldBundleBack) {
    struct Case {
        std::string name;
        std::set<std::string> failing;
        std::string error;
        bool restored;
    };
    const std::string incomplete = "无法安装更新: 更新应用安装后不完整，已恢复旧版本";
    const std::vector<Case> cases = {
        {"exchange", {"exchange"}, "无法安装更新: injected failure", true},
        {"new bundle not whole in place", {"check"}, incomplete, true},
        {"restore fails too",
         {"check", "restore"},
         incomplete + "\n" + std::string(kRestoreFailedText),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        settings.swap_fault = [&](std::string_view step) -> Result<void> {
            if (c.failing.contains(std::string(step))) return make_error("injected failure");
            return success();
        };
        const std::string error = install_as_owner(new_bundle_image());
        if (c.restored) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(installed_program(), kOldProgram);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            continue;
        }
        // The installed path still holds one whole bundle: the new one.
        ASSERT_TRUE(error.starts_with(c.error)) << error;
        const std::filesystem::path backup = error.substr(c.error.size());
        EXPECT_EQ(backup.filename(), "old.app");
        EXPECT_EQ(backup.parent_path().parent_path(), install_dir);
        EXPECT_EQ(testing::read_text(backup / "Contents/MacOS/tarnwick"), kOldProgram);
        EXPECT_EQ(installed_program(), kNewProgram);
    }
}

// Signed archives whose bundle is, or reaches through, a link: refused
// before the installed bundle is touched.
TEST_F(Installer, ABundleThatIsALinkIsRefused) {
    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::string where;  // the link named in the refusal
    };
    // Tarnwick.app -> . makes the image's own top level the bundle.
    std::vector<ArchiveEntry> root_link;
    for (auto entry : testing::bundle_entries("Tarnwick.app", kIdentifier)) {
        entry.path = entry.path.substr(std::string("Tarnwick.app/").size());
        if (!entry.path.empty()) root_link.push_back(entry);
    }
    root_link.push_back({"Tarnwick.app", ArchiveEntry::Kind::Link, "."});
    // Contents -> . inside a real bundle folder.
    std::vector<ArchiveEntry> contents_link = {
        {"Tarnwick.app/", ArchiveEntry::Kind::Folder, "", 0755},
        {"Tarnwick.app/Info.plist", ArchiveEntry::Kind::File, testing::info_plist(kIdentifier, "tarnwick")},
        {"Tarnwick.app/MacOS/", ArchiveEntry::Kind::Folder, "", 0755},
        {"Tarnwick.app/MacOS/tarnwick", ArchiveEntry::Kind::File, "#!/bin/sh\n", 0755},
        {"Tarnwick.app/Contents", ArchiveEntry::Kind::Link, "."},
    };
    const std::vector<Case> cases = {
        {"bundle root", root_link, "Tarnwick.app"},
        {"Contents", contents_link, "Tarnwick.app/Contents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = install(image_of(c.entries));
        EXPECT_TRUE(answer.starts_with(std::string(kLinkedBundleText) + ": ")) << answer;
        EXPECT_TRUE(answer.ends_with("/mount/" + c.where)) << answer;
        EXPECT_EQ(installed_program(), kOldProgram);
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The program's install mode, run here directly (with rights when the test
// has them): it checks the archive and the bundle itself, reads the archive
// only when it is a regular file, and what it installs belongs to the
// install folder's owner, without set-id bits.
TEST_F(Installer, TheInstallModeChecksOnItsOwnAndHandsTheFilesToTheFoldersOwner) {
    // With rights, the folder's owner is someone else than the one installing.
    const uid_t owner = running_as_root() ? testing::unused_uid() : ::geteuid();
    const gid_t group = running_as_root() ? owner : ::getegid();
    ASSERT_EQ(::chown(install_dir.c_str(), owner, group), 0);
    auto entries = testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram);
    entries.push_back({"Tarnwick.app/Contents/Resources/bin/helper", ArchiveEntry::Kind::File, "x", 04755});
    entries.push_back({"Tarnwick.app/Contents/Resources/current", ArchiveEntry::Kind::Link, "bin"});
    auto linked = entries;
    linked.push_back({"Tarnwick.app/Contents/Resources/up", ArchiveEntry::Kind::Link, "bin/../.."});
    const std::string bytes = testing::make_archive(entries);
    const std::string linked_bytes = testing::make_archive(linked);
    const auto archive = downloads / "image.tar.gz";
    const auto genuine = downloads / "genuine.tar.gz";
    testing::write_text(genuine, bytes);

    struct Case {
        std::string name;
        std::function<void()> lay_out;  // puts the archive in place
        std::string error;              // the start of the refusal; empty: installed
        std::string signed_bytes;       // what the signature was made for
    };
    const std::vector<Case> cases = {
        {"signed bundle", [&] { testing::write_text(archive, bytes); }, "", bytes},
        {"link leaving the bundle", [&] { testing::write_text(archive, linked_bytes); },
         "无法挂载更新镜像: link Tarnwick.app/Contents/Resources/up points outside the image", linked_bytes},
        {"archive not the signed one", [&] { testing::write_text(archive, bytes + "x"); },
         "更新文件签名校验失败，已拒绝安装: ", bytes},
        {"archive a pipe", [&] { ASSERT_EQ(::mkfifo(archive.c_str(), 0644), 0); },
         std::string(kNotRegularArchiveText) + ": ", bytes},
        {"archive a link to the signed one", [&] { std::filesystem::create_symlink(genuine, archive); },
         std::string(kNotRegularArchiveText) + ": ", bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        std::filesystem::remove(archive);
        c.lay_out();
        SwapRequest request{archive, key.sign(c.signed_bytes), key.public_key(), target, kIdentifier, {}};
        auto ran = run_install_step(
            "step", install_mode_command("env", program, request, std::string(kSystemSearchPath)));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (!c.error.empty()) {
            ASSERT_FALSE(ran.ok());
            EXPECT_TRUE(ran.error().starts_with("step: " + c.error)) << ran.error();
            EXPECT_EQ(installed_program(), kOldProgram);
            continue;
        }
        ASSERT_TRUE(ran.ok()) << ran.error();
        EXPECT_EQ(installed_program(), kNewProgram);
        EXPECT_TRUE(std::filesystem::is_symlink(target / "Contents/Resources/current"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, owner) << entry.path();
            EXPECT_EQ(info.st_gid, group) << entry.path();
            if (!S_ISLNK(info.st_mode)) {
                EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u) << entry.path();
            }
        }
    }
}

// The install mode takes the archive, the signature, the key and the target
// and nothing else, and refuses a target it cannot work on safely, before
// anything changes.
TEST_F(Installer, TheInstallModeRefusesAnyOtherArguments) {
    const std::string image = new_bundle_image();
    const std::string signature = verified_download(image)->signature;
    const std::string public_key = key.public_key();
    std::filesystem::create_directories(root / "real");
    std::filesystem::create_symlink(install_dir, root / "linked");
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after the program's name
        int status;
        std::string error;
    };
    const std::string args_refused = "安装模式的参数无效: ";
    const std::string target_refused = "安装位置无效，无法安全安装: ";
    const std::string flag(kInstallModeFlag);
    const std::vector<Case> cases = {
        {"three values", {flag, image, signature, public_key}, kInstallModeRefused, args_refused},
        {"five values",
         {flag, image, signature, public_key, target.string(), "x"},
         kInstallModeRefused,
         args_refused},
        {"relative archive",
         {flag, "image.tar.gz", signature, public_key, target.string()},
         kInstallModeRefused,
         args_refused},
        {"signature not base64",
         {flag, image, "not base64!", public_key, target.string()},
         kInstallModeRefused,
         args_refused},
        {"key of 31 bytes",
         {flag, image, signature, testing::base64(std::string(31, 'k')), target.string()},
         kInstallModeRefused,
         args_refused},
        {"relative target",
         {flag, image, signature, public_key, "install/Tarnwick.app"},
         kInstallModeRefused,
         target_refused},
        {"target with ..",
         {flag, image, signature, public_key, (root / "real/../install/Tarnwick.app").string()},
         kInstallModeRefused,
         target_refused},
        {"target not a bundle",
         {flag, image, signature, public_key, install_dir.string()},
         kInstallModeRefused,
         target_refused},
        {"target through a link",
         {flag, image, signature, public_key, (root / "linked/Tarnwick.app").string()},
         kInstallModeFailed,
         "安装位置的路径经过符号链接或非文件夹，无法安全安装: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildCommand command;
        command.program = program.string();
        command.args = c.args;
        command.standard_output = ChildStream::Pipe;
        command.standard_error = ChildStream::Pipe;
        ChildRun run = run_child(command);
        EXPECT_EQ(run.exit_code, c.status);
        EXPECT_TRUE(run.standard_error.starts_with(c.error)) << run.standard_error;
        EXPECT_EQ(installed_program(), kOldProgram);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(Installer, ACancelledElevationLeavesTheOldBundle) {
    const auto tool = root / "elevation" / "elevate";
    std::filesystem::create_directories(tool.parent_path());
    testing::write_text(tool, "#!/bin/sh\necho cancelled >&2\nexit 126\n");
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    settings.elevate_tool = tool.string();
    EXPECT_EQ(install_without_rights(new_bundle_image()), "无法授权安装更新: cancelled");
    EXPECT_EQ(installed_program(), kOldProgram);
    EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
}

TEST_F(Installer, WithoutAnElevationToolTheReasonIsGiven) {
    EXPECT_EQ(install_without_rights(new_bundle_image()),
              "无法授权安装更新: the installed program's folder is not writable and no elevation tool is set "
              "(TARNWICK_ELEVATE_TOOL)");
    EXPECT_EQ(installed_program(), kOldProgram);
}

// The tests below run the program as a player of no account and the
// elevation tool's stand-in set-user-id root, so they need rights.
constexpr const char* kNeedsRights = "runs the elevation stand-in set-user-id root";

TEST_F(Installer, ANonWritableFolderGoesThroughTheElevationTool) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in();
    const std::string image = new_bundle_image();
    const auto args_file = root / "elevation" / "args";
    testing::ScopedEnv record("TARNWICK_TEST_ELEVATE_ARGS", args_file.string());

    EXPECT_EQ(install_without_rights(image), restart_text());
    EXPECT_EQ(installed_program(), kNewProgram);
    // The tool ran a sealed copy of the program, in its install mode, on the
    // signed archive with what to check it by; never the unpacked copy.
    std::vector<std::string> args;
    const std::string text = testing::read_text(args_file);
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(text.substr(start, end - start));
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], "/bin/sh");
    EXPECT_EQ(args[1], "-c");
    EXPECT_EQ(args[2], "exec \"$0\" \"$@\"");
    EXPECT_TRUE(args[3].starts_with("/proc/") && args[3].find("/fd/") != std::string::npos) << args[3];
    EXPECT_EQ(args[4], kInstallModeFlag);
    EXPECT_EQ(args[5], image);
    EXPECT_EQ(args[6], verified_download(image)->signature);
    EXPECT_EQ(args[7], key.public_key());
    EXPECT_EQ(args[8], target.string());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // Installed as the folder's owner's: root's.
    struct stat info {};
    ASSERT_EQ(::stat((target / "Contents/MacOS/tarnwick").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

// While the elevation tool waits for its password, another process of the
// player changes what they may: the unpacked bundle, or the archive itself,
// its bytes or what its path names. The elevated step installs only bytes it
// verified itself, reads only a regular file, and never hangs.
TEST_F(Installer, TheElevatedStepInstallsOnlyWhatItVerifiedItself) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in();
    const auto gate = root / "gate";
    testing::ScopedEnv gated("TARNWICK_TEST_ELEVATE_GATE", gate.string());
    const std::string swapped = "#!/bin/sh\necho swapped\n";
    struct Case {
        std::string name;
        std::function<void(const std::string& image)> swap;
        std::string answer;   // its start
        std::string program;  // installed afterwards
    };
    const std::vector<Case> cases = {
        {"unpacked program swapped",
         [&](const std::string&) {
             for (const auto& entry : std::filesystem::directory_iterator(work_tmp)) {
                 const auto macos = entry.path() / "mount/Tarnwick.app/Contents/MacOS";
                 std::filesystem::permissions(macos, std::filesystem::perms::owner_all,
                                              std::filesystem::perm_options::add);
                 std::filesystem::remove(macos / "tarnwick");
                 testing::write_text(macos / "tarnwick", swapped);
                 std::filesystem::permissions(macos / "tarnwick", std::filesystem::perms(0755));
             }
         },
         restart_text(), kNewProgram},
        {"archive's bytes swapped",
         [&](const std::string& image) {
             testing::write_text(image, testing::make_archive(testing::bundle_entries(
                                            "Tarnwick.app", kIdentifier, "tarnwick", swapped)));
         },
         "无法授权安装更新: 更新文件签名校验失败，已拒绝安装: ", kOldProgram},
        {"archive flipped for a pipe",
         [&](const std::string& image) {
             std::filesystem::remove(image);
             ::mkfifo(image.c_str(), 0644);
         },
         "无法授权安装更新: " + std::string(kNotRegularArchiveText), kOldProgram},
        {"archive flipped for a link",
         [&](const std::string& image) {
             std::filesystem::rename(image, image + ".real");
             std::filesystem::create_symlink(image + ".real", image);
         },
         "无法授权安装更新: " + std::string(kNotRegularArchiveText), kOldProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(target);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        std::filesystem::remove_all(gate);
        std::filesystem::create_directories(gate);
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            std::filesystem::remove(entry);
        const std::string image = new_bundle_image();
        become_player_of_root_bundle(false);

        AsUser program(player, [&] { return install(image); });
        ASSERT_TRUE(wait_for_file(gate / "waiting"));
        AsUser other_process(player, [&] {
            c.swap(image);
            return std::string("done");
        });
        EXPECT_EQ(other_process.answer(), "done");
        testing::write_text(gate / "go", "");
        const std::string answer = program.answer();
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        EXPECT_EQ(installed_program(), c.program);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Another process of the player keeps flipping the archive's path between
// the signed archive, a pipe and a link to the archive while the root step
// works. Whatever the root step opens, it reads only a regular file: it
// installs the signed bundle or refuses, and never waits on the pipe.
TEST_F(Installer, AnArchiveFlippedForAPipeOrALinkNeverHoldsTheRootStep) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in();
    constexpr int kRounds = 5;
    constexpr auto kLimit = std::chrono::seconds(20);
    const auto stop = root / "stop";
    const auto gate = root / "gate";
    testing::ScopedEnv gated("TARNWICK_TEST_ELEVATE_GATE", gate.string());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(target);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        std::filesystem::remove(stop);
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            std::filesystem::remove(entry);
        const std::string image = new_bundle_image();
        const std::string real = image + ".real";
        ASSERT_EQ(::link(image.c_str(), real.c_str()), 0);
        become_player_of_root_bundle(false);

        // The flipping starts once the player's own checks are done, while
        // the elevation tool asks for the password.
        std::filesystem::remove_all(gate);
        std::filesystem::create_directories(gate);
        AsUser program(player, [&] { return install(image); });
        ASSERT_TRUE(wait_for_file(gate / "waiting"));
        AsUser flipper(player, [&] {
            const std::string next = image + ".next";
            for (int flip = 0; !std::filesystem::exists(stop); ++flip) {
                ::unlink(next.c_str());
                switch (flip % 3) {
                    case 0:
                        ::link(real.c_str(), next.c_str());
                        break;
                    case 1:
                        ::mkfifo(next.c_str(), 0644);
                        break;
                    default:
                        ::symlink(real.c_str(), next.c_str());
                        break;
                }
                ::rename(next.c_str(), image.c_str());
            }
            return std::string("done");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        testing::write_text(gate / "go", "");
        const std::string answer = program.answer(kLimit);
        testing::write_text(stop, "");
        EXPECT_EQ(flipper.answer(), "done");
        ASSERT_FALSE(answer.ends_with("timed out")) << "the root step waited on the pipe";
        if (answer == restart_text()) {
            EXPECT_EQ(installed_program(), kNewProgram);
        } else {
            EXPECT_TRUE(answer.starts_with("无法授权安装更新: " + std::string(kNotRegularArchiveText)))
                << answer;
            EXPECT_EQ(installed_program(), kOldProgram);
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The player may write the installed bundle's folder, though not the bundle:
// they may rename anything in it, root's staging folder too. A process of
// theirs watches the folder, renames each staging folder the moment it
// appears and puts its own at the name, with links into folders and files
// only root may write. The root step works from the folders it opened, so
// it writes nothing outside its staging folder and the target, installs the
// signed bundle, and leaves the player's folder as they made it.
TEST_F(Installer, TheRootStepFollowsNoPathThePlayerCanChange) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in();
    const auto root_only = root / "root-only";
    const auto secret = root / "secret";
    std::filesystem::create_directories(root_only);
    std::filesystem::create_directories(secret);
    testing::write_text(secret / "shadow", "root's own\n");
    std::filesystem::permissions(secret, std::filesystem::perms(0700));
    std::filesystem::permissions(secret / "shadow", std::filesystem::perms(0600));
    const auto stop = root / "stop";
    // What the player's process puts in a staging folder's place.
    const std::set<std::string> planted_names = {"image",     "image.tar.gz", "key.pem",
                                                 "signature", "new.app",      "old.app"};
    auto plant = [&](const std::filesystem::path& folder) {
        std::filesystem::create_directory(folder);
        std::filesystem::create_symlink(root_only / "written", folder / "image.tar.gz");
        std::filesystem::create_symlink(secret / "shadow", folder / "key.pem");
        std::filesystem::create_symlink(secret / "shadow", folder / "signature");
        std::filesystem::create_symlink(root_only, folder / "new.app");
        std::filesystem::create_symlink(root_only, folder / "old.app");
        testing::write_bundle(folder / "image" / "Tarnwick.app", kIdentifier, "tarnwick",
                              "#!/bin/sh\necho evil\n");
    };
    auto watch_and_rename = [&]() -> std::string {
        int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (events < 0 || ::inotify_add_watch(events, install_dir.c_str(), IN_CREATE) < 0)
            return "no inotify";
        std::set<std::string> planted;
        int renamed = 0;
        alignas(inotify_event) char buffer[4096];
        while (!std::filesystem::exists(stop)) {
            pollfd ready{events, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            ssize_t n = ::read(events, buffer, sizeof buffer);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len ? event->name : "";
                if (!(event->mask & IN_ISDIR) || !name.starts_with(".tarnwick-update.") ||
                    planted.contains(name))
                    continue;
                const auto aside = install_dir / ("renamed-" + std::to_string(renamed));
                if (::rename((install_dir / name).c_str(), aside.c_str()) != 0) continue;
                ++renamed;
                planted.insert(name);
                plant(install_dir / name);
            }
        }
        return std::to_string(renamed);
    };

    constexpr int kRounds = 4;
    int renamed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        for (const auto& entry : std::filesystem::directory_iterator(install_dir))
            std::filesystem::remove_all(entry);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        std::filesystem::remove(stop);
        const std::string image = new_bundle_image();
        become_player_of_root_bundle(true);

        AsUser watcher(player, watch_and_rename);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watch is set
        AsUser program(player, [&] { return install(image); });
        EXPECT_EQ(program.answer(), restart_text());
        testing::write_text(stop, "");
        const std::string count = watcher.answer();
        ASSERT_NE(count, "no inotify");
        renamed += std::atoi(count.c_str());

        EXPECT_EQ(installed_program(), kNewProgram);
        EXPECT_TRUE(std::filesystem::is_empty(root_only));
        EXPECT_EQ(testing::read_text(secret / "shadow"), "root's own\n");
        struct stat info {};
        ASSERT_EQ(::stat((secret / "shadow").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 0u);
        // Left in the folder: the bundle and what the player planted, as
        // planted. Root's staging folders that were renamed are gone, but
        // for one renamed before root could open it, which stays empty.
        for (const auto& entry : std::filesystem::directory_iterator(install_dir)) {
            const std::string name = entry.path().filename().string();
            if (entry.path() == target) continue;
            if (name.starts_with("renamed-")) {
                EXPECT_TRUE(std::filesystem::is_empty(entry.path())) << name;
                continue;
            }
            EXPECT_TRUE(name.starts_with(".tarnwick-update.")) << name;
            std::set<std::string> names;
            for (const auto& inner : std::filesystem::directory_iterator(entry.path()))
                names.insert(inner.path().filename().string());
            EXPECT_EQ(names, planted_names) << name;
            EXPECT_EQ(testing::read_text(entry.path() / "image/Tarnwick.app/Contents/MacOS/tarnwick"),
                      "#!/bin/sh\necho evil\n");
        }
    }
    // Otherwise this test proved nothing.
    EXPECT_GT(renamed, 0);
}

// Killed with its whole process group at any moment of an installation, the
// program leaves one whole bundle at the installed path: the old one or the
// new one, never none and never a mix.
TEST_F(Installer, KillingTheProgramAnywhereLeavesOneWholeBundle) {
    constexpr int kKills = 30;
    struct Mode {
        std::string name;
        bool elevated;
    };
    for (const Mode& mode : {Mode{"as the player", false}, Mode{"with rights", true}}) {
        SCOPED_TRACE(mode.name);
        player = ::geteuid();
        if (mode.elevated && !running_as_root()) continue;
        if (mode.elevated) use_elevation_stand_in();
        auto reset = [&]() -> std::string {
            for (const auto& folder : {install_dir, work_tmp})
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    std::filesystem::remove_all(entry);
            testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
            for (const auto& entry : std::filesystem::directory_iterator(downloads))
                std::filesystem::remove(entry);
            const std::string image = new_bundle_image();
            if (mode.elevated) {
                become_player_of_root_bundle(false);
            } else if (running_as_root()) {
                become_owner_of_bundle();
            }
            return image;
        };
        // How long one whole installation takes, to spread the kills over it.
        std::string image = reset();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(AsUser(player, [&] { return install(image); }).answer(), restart_text());
        const auto whole = std::chrono::steady_clock::now() - started;

        for (int kill = 0; kill < kKills; ++kill) {
            SCOPED_TRACE(kill);
            image = reset();
            AsUser program(player, [&] { return install(image); });
            std::this_thread::sleep_for(whole * kill / kKills);
            program.kill_group();
            (void)program.answer();
            struct stat info {};
            ASSERT_EQ(::lstat(target.c_str(), &info), 0) << "no bundle at the installed path";
            ASSERT_TRUE(S_ISDIR(info.st_mode));
            auto identifier = read_bundle_plist_key(target, "CFBundleIdentifier");
            EXPECT_TRUE(identifier.ok() && *identifier == kIdentifier);
            const std::string program_text = installed_program();
            EXPECT_TRUE(program_text == kOldProgram || program_text == kNewProgram) << program_text;
        }
    }
}

TEST(InstallStep, NamesTheStepAndTheChildsError) {
    auto ok = run_install_step("step", StepCommand{"sh", {"-c", "printf out; echo err >&2"}});
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, "out");
    auto failed = run_install_step("无法挂载更新镜像",
                                   StepCommand{"sh", {"-c", "printf '  bad \\377 thing \\n' >&2; exit 3"}});
    EXPECT_EQ(failed.error(), "无法挂载更新镜像: bad \xEF\xBF\xBD thing");
    auto missing = run_install_step("step", StepCommand{"no-such-tool-here", {}});
    EXPECT_EQ(missing.error(), "step: No such file or directory");
}

}  // namespace
}  // namespace tarnwick::updater
