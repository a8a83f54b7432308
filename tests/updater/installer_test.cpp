#include "updater/installer.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "updater/bundle.hpp"
#include "updater/download.hpp"
#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::ArchiveEntry;
using testing::SigningKey;
using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr const char* kIdentifier = "com.tarnwick.app";
constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";

// A program installed at <temp>/install/Tarnwick.app, a temporary folder for
// the installer's work, and images signed by a key of this test.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path();
        install_dir = root / "install";
        target = install_dir / "Tarnwick.app";
        work_tmp = root / "tmp";
        std::filesystem::create_directories(work_tmp);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        settings.executable = target / "Contents" / "MacOS" / "tarnwick";
        settings.bundle_identifier = kIdentifier;
        settings.temp_dir = work_tmp;
        settings.public_key = key.public_key();
    }

    void TearDown() override {
        // Whatever a test made read-only goes back to writable for removal.
        std::error_code ignored;
        std::filesystem::permissions(install_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }

    // Writes the image, signs it and remembers it as this run's download.
    std::string image_of(const std::vector<ArchiveEntry>& entries, const std::string& name = "image.tar.gz") {
        const std::string bytes = testing::make_archive(entries);
        const auto path = (root / name).string();
        testing::write_text(path, bytes);
        record_verified_download(VerifiedImage{path, key.sign(bytes)});
        return path;
    }

    std::string new_bundle_image(const std::string& executable = "tarnwick") {
        return image_of(
            testing::bundle_entries("Tarnwick.app", kIdentifier, executable, "#!/bin/sh\necho new\n"));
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

    TempDir temp;
    SigningKey key;
    std::filesystem::path root, install_dir, target, work_tmp;
    InstallSettings settings;
};

TEST_F(Installer, ReplacesTheBundleWithTheFirstMatchingOneAndRestarts) {
    auto entries = testing::bundle_entries("A-Other.app", "com.example.other");
    for (auto& entry :
         testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick-next", "#!/bin/sh\necho new\n"))
        entries.push_back(entry);
    for (auto& entry :
         testing::bundle_entries("Z-Second.app", kIdentifier, "tarnwick", "#!/bin/sh\necho second\n"))
        entries.push_back(entry);
    entries.push_back({"README.txt", ArchiveEntry::Kind::File, "read me"});

    EXPECT_EQ(install(image_of(entries)), "restart " + (target / "Contents/MacOS/tarnwick-next").string());
    EXPECT_EQ(testing::read_text(target / "Contents/MacOS/tarnwick-next"), "#!/bin/sh\necho new\n");
    EXPECT_FALSE(std::filesystem::exists(target / "Contents/MacOS/tarnwick"));
    EXPECT_EQ(testing::read_text(target / "Contents/Resources/bin/tarnwick-scanner-mac"), "helper");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // The installed copy is writable again, so the next update can replace it.
    EXPECT_EQ(::access((target / "Contents").c_str(), W_OK), 0);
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
        std::filesystem::remove(root / "image.tar.gz");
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

    const auto stranger = (root / "stranger.tar.gz").string();
    std::filesystem::copy_file(image, stranger);
    EXPECT_EQ(install(stranger), "更新文件未经本次下载校验，已拒绝安装: " + stranger);

    testing::write_text(image, testing::read_text(image) + "tampered");
    EXPECT_EQ(install(image), "更新文件签名校验失败，已拒绝安装: the signature does not match the image");

    EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
    EXPECT_EQ(installed_program(), kOldProgram);
}

// A folder of stand-ins for the script's tools, put before the system's.
std::string tools_with_mv(const std::filesystem::path& folder, const std::string& failing_pattern) {
    std::filesystem::create_directories(folder);
    testing::write_text(folder / "mv",
                        "#!/bin/sh\ncase \"$2\" in " + failing_pattern +
                            ") echo \"injected failure\" >&2; exit 1;; esac\nexec /bin/mv \"$@\"\n");
    std::filesystem::permissions(folder / "mv", std::filesystem::perms(0755));
    return folder.string() + ":" + std::string(kSystemSearchPath);
}

TEST_F(Installer, AFailedFinalMovePutsTheOldBundleBack) {
    settings.search_path = tools_with_mv(root / "tools", "*/new.app");
    std::string error = install(new_bundle_image());
    EXPECT_EQ(error, "无法安装更新: injected failure");
    EXPECT_EQ(installed_program(), kOldProgram);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Installer, AFailedRestoreKeepsTheBackupAndSaysWhere) {
    settings.search_path = tools_with_mv(root / "tools", "*/new.app|*/old.app");
    std::string error = install(new_bundle_image());
    EXPECT_TRUE(error.starts_with("无法安装更新: injected failure\n")) << error;
    auto at = error.find("恢复旧版本失败，备份保留在 ");
    ASSERT_NE(at, std::string::npos) << error;
    const std::filesystem::path backup = error.substr(at + std::string("恢复旧版本失败，备份保留在 ").size());
    EXPECT_EQ(backup.filename(), "old.app");
    EXPECT_EQ(backup.parent_path().parent_path(), install_dir);
    EXPECT_EQ(testing::read_text(backup / "Contents/MacOS/tarnwick"), kOldProgram);
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Runs `body` as a user who may not write the install folder: as root, in a
// child process that becomes "nobody"; otherwise here, with the folder made
// read-only. Answers what `body` answered.
std::string run_without_write_access(const std::filesystem::path& root,
                                     const std::filesystem::path& read_only,
                                     const std::vector<std::filesystem::path>& writable,
                                     const std::function<std::string()>& body) {
    if (::geteuid() != 0) {
        std::filesystem::permissions(read_only, std::filesystem::perms(0555));
        return body();
    }
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    for (const auto& folder : writable)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            (void)::lchown(entry.path().c_str(), kNobody, kNobody);
    for (const auto& folder : writable) (void)::chown(folder.c_str(), kNobody, kNobody);
    // A folder given to "nobody" for its elevation stand-in is still read-only to it.
    std::filesystem::permissions(read_only, std::filesystem::perms(0555));
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        const std::string answer = body();
        (void)!::write(channel[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the unprivileged child failed";
    return answer;
}

// An elevation tool stand-in: records its arguments (NUL-separated), then
// succeeds or fails the way a cancelled prompt does.
std::string make_elevation_tool(const std::filesystem::path& folder, bool cancel) {
    const auto tool = folder / "elevate";
    testing::write_text(tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + (folder / "args").string() + "\"\n" +
                                  (cancel ? "echo cancelled >&2\nexit 126\n" : "exit 0\n"));
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    return tool.string();
}

std::vector<std::string> recorded_args(const std::filesystem::path& file) {
    std::vector<std::string> args;
    std::string text = testing::read_text(file);
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(text.substr(start, end - start));
    return args;
}

// An elevation tool stand-in that runs the command as the same user: it
// records its arguments, says it is waiting (as a password prompt would),
// waits for "go", gives the user write access to the install folder (the
// rights it stands in for) and runs the command.
std::string make_running_elevation_tool(const std::filesystem::path& folder,
                                        const std::filesystem::path& install_dir) {
    const auto tool = folder / "elevate";
    const std::string at = folder.string();
    testing::write_text(tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + at + "/args'\n: > '" + at +
                                  "/waiting'\n" + "i=0\nwhile [ ! -e '" + at +
                                  "/go' ] && [ \"$i\" -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n" +
                                  "chmod u+w '" + install_dir.string() + "'\nexec \"$@\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    return tool.string();
}

// Waits (a bounded while) for the stand-in to say it is waiting.
bool wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 600 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(file);
}

TEST_F(Installer, ANonWritableFolderGoesThroughTheElevationTool) {
    const auto tools = root / "elevation";
    std::filesystem::create_directories(tools);
    testing::write_text(tools / "go", "");
    settings.elevate_tool = make_running_elevation_tool(tools, install_dir);
    const std::string image = new_bundle_image();
    std::string answer = run_without_write_access(root, install_dir, {work_tmp, tools, install_dir},
                                                  [&] { return install(image); });

    EXPECT_EQ(answer, "restart " + (target / "Contents/MacOS/tarnwick").string());
    EXPECT_EQ(installed_program(), "#!/bin/sh\necho new\n");
    auto args = recorded_args(tools / "args");
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[0], "/bin/sh");
    EXPECT_EQ(args[1], "-c");
    EXPECT_EQ(args[2], kElevatedInstallScript);
    EXPECT_EQ(args[3], "sh");
    // The signed archive, with what to check it by; never the unpacked copy.
    EXPECT_EQ(args[4], image);
    EXPECT_EQ(args[5], verified_download(image)->signature);
    EXPECT_EQ(args[6], key.public_key());
    EXPECT_EQ(args[7], "Tarnwick.app");
    EXPECT_EQ(args[8], "tarnwick");
    EXPECT_EQ(args[9], target.string());
    EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// While the elevation tool waits for its password, another process of the
// same user changes what it can reach: the unpacked bundle, or the archive
// itself. The elevated step installs only bytes it verified itself.
TEST_F(Installer, TheElevatedStepInstallsOnlyWhatItVerifiedItself) {
    struct Case {
        std::string name;
        std::function<void(const std::string& image)> swap;
        std::string answer;
        std::string program;  // installed afterwards
    };
    const std::string swapped = "#!/bin/sh\necho swapped\n";
    auto swap_unpacked = [&](const std::string&) {
        for (const auto& entry : std::filesystem::directory_iterator(work_tmp)) {
            const auto macos = entry.path() / "mount/Tarnwick.app/Contents/MacOS";
            std::filesystem::permissions(macos, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add);
            std::filesystem::remove(macos / "tarnwick");
            testing::write_text(macos / "tarnwick", swapped);
            std::filesystem::permissions(macos / "tarnwick", std::filesystem::perms(0755));
        }
    };
    auto swap_archive = [&](const std::string& image) {
        testing::write_text(image, testing::make_archive(testing::bundle_entries("Tarnwick.app", kIdentifier,
                                                                                 "tarnwick", swapped)));
    };
    const std::vector<Case> cases = {
        {"unpacked program swapped", swap_unpacked,
         "restart " + (target / "Contents/MacOS/tarnwick").string(), "#!/bin/sh\necho new\n"},
        {"archive swapped", swap_archive, "无法授权安装更新: 更新文件签名校验失败，已拒绝安装", kOldProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        const auto tools = root / ("elevation-" + std::to_string(&c - cases.data()));
        std::filesystem::create_directories(tools);
        settings.elevate_tool = make_running_elevation_tool(tools, install_dir);
        const std::string image = new_bundle_image();
        std::thread other_process([&] {
            if (!wait_for_file(tools / "waiting")) return;
            c.swap(image);
            testing::write_text(tools / "go", "");
        });
        std::string answer = run_without_write_access(root, install_dir, {work_tmp, tools, install_dir},
                                                      [&] { return install(image); });
        other_process.join();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(installed_program(), c.program);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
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

// A bundle that is not whole once it is in place (here the move loses its
// program) is moved out again and the old one put back.
TEST_F(Installer, ABundleIncompleteInPlaceIsRolledBack) {
    const auto tools = root / "tools";
    std::filesystem::create_directories(tools);
    testing::write_text(tools / "mv",
                        "#!/bin/sh\n/bin/mv \"$@\" || exit 1\n"
                        "case \"$2\" in */new.app) rm -f \"$3/Contents/MacOS/tarnwick\";; esac\n");
    std::filesystem::permissions(tools / "mv", std::filesystem::perms(0755));
    settings.search_path = tools.string() + ":" + std::string(kSystemSearchPath);
    EXPECT_EQ(install(new_bundle_image()), "无法安装更新: 更新应用安装后不完整，已恢复旧版本");
    EXPECT_EQ(installed_program(), kOldProgram);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The elevated step on its own, run here directly (with rights when the test
// has them): it checks the archive and the bundle itself, and what it
// installs belongs to the install folder's owner, without set-id bits.
TEST_F(Installer, TheElevatedStepChecksOnItsOwnAndHandsTheFilesToTheFoldersOwner) {
    // With rights, the folder's owner is someone else than the one installing.
    const uid_t owner = ::geteuid() == 0 ? kNobody : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? kNobody : ::getegid();
    ASSERT_EQ(::chown(install_dir.c_str(), owner, group), 0);
    auto entries = testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", "#!/bin/sh\necho new\n");
    entries.push_back({"Tarnwick.app/Contents/Resources/bin/helper", ArchiveEntry::Kind::File, "x", 04755});
    entries.push_back({"Tarnwick.app/Contents/Resources/current", ArchiveEntry::Kind::Link, "bin"});
    auto linked = entries;
    linked.push_back({"Tarnwick.app/Contents/Resources/up", ArchiveEntry::Kind::Link, "bin/../.."});

    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;
        bool tamper;
        std::string error;  // empty: installed
    };
    const std::vector<Case> cases = {
        {"signed bundle", entries, false, ""},
        {"link leaving the bundle", linked, false, std::string(kLinkedBundleText) + ": "},
        {"archive not the signed one", entries, true, "更新文件签名校验失败，已拒绝安装"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bundle(target, kIdentifier, "tarnwick", kOldProgram);
        const std::string bytes = testing::make_archive(c.entries);
        const auto archive = root / "image.tar.gz";
        testing::write_text(archive, c.tamper ? bytes + "x" : bytes);
        ElevatedInstall elevated{archive,          key.sign(bytes),
                                 key.public_key(), work_tmp / "mount" / "Tarnwick.app",
                                 "tarnwick",       target};
        auto ran = run_install_step(
            "step", elevated_install_command("env", elevated, std::string(kSystemSearchPath)));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (!c.error.empty()) {
            ASSERT_FALSE(ran.ok());
            EXPECT_TRUE(ran.error().starts_with("step: " + c.error)) << ran.error();
            EXPECT_EQ(installed_program(), kOldProgram);
            continue;
        }
        ASSERT_TRUE(ran.ok()) << ran.error();
        EXPECT_EQ(installed_program(), "#!/bin/sh\necho new\n");
        EXPECT_TRUE(std::filesystem::is_symlink(target / "Contents/Resources/current"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, owner) << entry.path();
            EXPECT_EQ(info.st_gid, group) << entry.path();
            if (!S_ISLNK(info.st_mode))
                EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u) << entry.path();
        }
    }
}

TEST_F(Installer, ACancelledElevationLeavesTheOldBundle) {
    const auto tools = root / "elevation";
    std::filesystem::create_directories(tools);
    settings.elevate_tool = make_elevation_tool(tools, /*cancel=*/true);
    const std::string image = new_bundle_image();
    std::string answer =
        run_without_write_access(root, install_dir, {work_tmp, tools}, [&] { return install(image); });
    EXPECT_EQ(answer, "无法授权安装更新: cancelled");
    EXPECT_EQ(installed_program(), kOldProgram);
    EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
}

TEST_F(Installer, WithoutAnElevationToolTheReasonIsGiven) {
    const std::string image = new_bundle_image();
    std::string answer =
        run_without_write_access(root, install_dir, {work_tmp}, [&] { return install(image); });
    EXPECT_EQ(answer,
              "无法授权安装更新: the installed program's folder is not writable and no elevation tool is set "
              "(TARNWICK_ELEVATE_TOOL)");
    EXPECT_EQ(installed_program(), kOldProgram);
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
