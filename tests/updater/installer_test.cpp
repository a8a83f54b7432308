#include "updater/installer.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "base/child_process.hpp"
#include "updater/bundle.hpp"
#include "updater/descriptor.hpp"
#include "updater/download.hpp"
#include "updater/image.hpp"
#include "updater/install_mode.hpp"
#include "updater/swap.hpp"
#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::ArchiveEntry;
using testing::leave_free_descriptors;
using testing::SigningKey;
using testing::TempDir;

constexpr const char* kIdentifier = "com.tarnwick.app";
constexpr const char* kInstalledVersion = "1.0.0";
constexpr const char* kNewVersion = "1.1.0";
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

// Waits until the process behind the descriptor `pidfd`, which need not be
// our child, has ended.
bool wait_for_end(int pidfd) {
    pollfd ended{pidfd, POLLIN, 0};
    return ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kRunLimit).count())) == 1;
}

constexpr const char* kNoInjector = "no injector for this machine";

// What an attacker running as the player does with ptrace: attaches to
// the process `pid` and, inside it, opens `file` and puts it behind every
// descriptor that names a file (a memory file too) and behind its standard
// input, then lets it go on with the system call it was in. Answers
// "replaced N" or what failed. Made of plain ptrace calls, on x86-64 only.
std::string replace_descriptors_through_ptrace(pid_t pid, const std::filesystem::path& file) {
#if defined(__x86_64__)
    std::vector<long> slots;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code unreadable;
        const std::string names = std::filesystem::read_symlink(entry.path(), unreadable).string();
        const long slot = std::stol(entry.path().filename().string());
        if (!unreadable && (names.starts_with("/") || slot == 0)) slots.push_back(slot);
    }
    const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) return failed("cannot attach");
    int status = 0;
    if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 || ::waitpid(pid, &status, __WALL) != pid)
        return failed("cannot stop it");
    user_regs_struct saved{};
    if (::ptrace(PTRACE_GETREGS, pid, nullptr, &saved) != 0) return failed("cannot read its registers");
    // Stopped inside a system call (it waits for the elevation tool): the
    // instruction before is one, which serves for the calls made here.
    constexpr uint16_t kSyscallInstruction = 0x050f;
    const uint64_t at = saved.rip - 2;
    errno = 0;
    const long code = ::ptrace(PTRACE_PEEKTEXT, pid, at, nullptr);
    if (errno != 0 || static_cast<uint16_t>(code) != kSyscallInstruction)
        return "not stopped in a system call";
    const auto call = [&](long number, std::initializer_list<uint64_t> args) -> long {
        user_regs_struct regs = saved;
        regs.rip = at;
        regs.rax = static_cast<uint64_t>(number);
        regs.orig_rax = static_cast<uint64_t>(-1);  // no restart of the call it was in
        decltype(regs.rdi)* into[] = {&regs.rdi, &regs.rsi, &regs.rdx, &regs.r10};
        size_t n = 0;
        for (uint64_t arg : args) *into[n++] = arg;
        if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) return -1;
        // To the call's entry and on to its exit.
        for (int stop = 0; stop < 2;) {
            if (::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0 ||
                ::waitpid(pid, &status, __WALL) != pid)
                return -1;
            if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) ++stop;
        }
        return ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0 ? static_cast<long>(regs.rax) : -1;
    };
    // The file's name goes below the stack in use, past its red zone.
    constexpr uint64_t kBelowStack = 4096;
    const uint64_t name = (saved.rsp - kBelowStack) & ~uint64_t{7};
    const std::string text = file.string();
    for (size_t at_byte = 0; at_byte <= text.size(); at_byte += sizeof(long)) {
        long word = 0;
        std::memcpy(&word, text.c_str() + at_byte, std::min(sizeof(long), text.size() + 1 - at_byte));
        if (::ptrace(PTRACE_POKEDATA, pid, name + at_byte, word) != 0)
            return failed("cannot write its memory");
    }
    const long opened = call(SYS_openat, {static_cast<uint64_t>(AT_FDCWD), name, O_RDONLY});
    int replaced = 0;
    for (long slot : slots)
        if (opened >= 0 &&
            call(SYS_dup3, {static_cast<uint64_t>(opened), static_cast<uint64_t>(slot), 0}) == slot)
            ++replaced;
    if (opened >= 0) call(SYS_close, {static_cast<uint64_t>(opened)});
    // Back into the call it was in, as the kernel would restart it.
    constexpr long kRestartSys = -512, kRestartNoIntr = -513, kRestartNoHand = -514, kRestartBlock = -516;
    const long was = static_cast<long>(saved.rax);
    if (was == kRestartSys || was == kRestartNoIntr || was == kRestartNoHand || was == kRestartBlock) {
        saved.rax = was == kRestartBlock ? SYS_restart_syscall : saved.orig_rax;
        saved.rip = at;
    }
    saved.orig_rax = static_cast<uint64_t>(-1);
    if (::ptrace(PTRACE_SETREGS, pid, nullptr, &saved) != 0 ||
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0)
        return failed("cannot let it go");
    if (opened < 0 || replaced != static_cast<int>(slots.size()))
        return "only " + std::to_string(replaced) + " of " + std::to_string(slots.size()) + " replaced";
    return "replaced " + std::to_string(replaced);
#else
    (void)pid;
    (void)file;
    return kNoInjector;
#endif
}

// A process of the player's at exactly the process id `pid`, with `file`
// open behind its descriptors 3 to 63: what an attacker gets who starts
// processes until the ids come round to one that has ended. Choosing the id
// needs rights; -1 when it cannot be had.
pid_t take_process_id(pid_t pid, uid_t player, const std::filesystem::path& file) {
    constexpr int kLastSlot = 63;
    pid_t wanted[] = {pid};
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(wanted);
    args.set_tid_size = 1;
    const char* path = file.c_str();
    const long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child != 0) return static_cast<pid_t>(child);
    // Only system calls from here: this copy of a process with threads has
    // one, which the C library does not know of.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, player, player, player) != 0 ||
        ::syscall(SYS_setresuid, player, player, player) != 0)
        ::syscall(SYS_exit_group, 3);
    const long opened = ::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY);
    for (long slot = 3; slot <= kLastSlot; ++slot)
        if (slot != opened) ::syscall(SYS_dup3, opened, slot, 0);
    for (;;) ::syscall(SYS_ppoll, nullptr, 0, nullptr, nullptr, 0);
}

// A piece of the test run in a child process as another user (as the player,
// or as another process of theirs), leading a process group of its own
// unless told otherwise: the program as a player's desktop starts it, and
// what the elevation tool and the install mode run inside.
class AsUser {
public:
    AsUser(uid_t uid, const std::function<std::string()>& body, bool own_group = true)
        : own_group_(own_group) {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (own_group) ::setpgid(0, 0);
            ::close(channel[0]);
            if (uid != ::geteuid() &&
                (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(3);
            // Open to the player's debugger, as a program they started is
            // (a change of user closed it; Yama, where it rules, would let
            // only the one who started it in).
            ::prctl(PR_SET_DUMPABLE, 1);
            ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
            const std::string text = body();
            for (size_t at = 0; at < text.size();) {
                ssize_t n = ::write(channel[1], text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::_exit(0);
        }
        if (own_group) ::setpgid(pid_, pid_);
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

    pid_t pid() const { return pid_; }

    // Ends the child's whole group at once (the child alone when it leads
    // none).
    void kill_group() const { ::kill(own_group_ ? -pid_ : pid_, SIGKILL); }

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
    bool own_group_;
    pid_t pid_ = -1;
    int out_ = -1;
};

// The program installed at <temp>/install/Tarnwick.app: the real program,
// whose install mode runs when the update needs rights, with the version
// kInstalledVersion and this test's key in its key file. A temporary folder
// for the installer's work, a download folder, and images signed by the key.
// Everything lies below the system's temporary folder, a sticky folder open
// to all.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        // Laid out as an administrator's installation leaves its files,
        // whatever the umask the tests started with.
        ::umask(022);
        root = temp.path();
        install_dir = root / "install";
        target = install_dir / "Tarnwick.app";
        installed_executable = target / "Contents" / "MacOS" / "tarnwick";
        work_tmp = root / "tmp";
        downloads = root / "downloads";
        std::filesystem::create_directories(work_tmp);
        std::filesystem::create_directories(downloads);
        // The program beside the test's files, where a player of no account
        // can read it: the build folder may be closed to other users.
        std::filesystem::create_directories(root / "program");
        program = root / "program" / "tarnwick";
        std::error_code linked;
        std::filesystem::create_hard_link(TARNWICK_PROGRAM, program, linked);
        if (linked) std::filesystem::copy_file(TARNWICK_PROGRAM, program);
        lay_out_installed_bundle();
        settings.executable = installed_executable;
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

    // Puts the installed bundle in place afresh, the program copied (not
    // linked: a test may give the installed files to the player).
    void lay_out_installed_bundle(const std::string& version = kInstalledVersion) {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target / "Contents" / "MacOS");
        std::filesystem::create_directories(target / "Contents" / "Resources");
        testing::write_text(target / "Contents" / "Info.plist",
                            testing::info_plist(kIdentifier, "tarnwick", version));
        testing::write_text(target / kBundleKeyFile, key.public_key() + "\n");
        std::filesystem::copy_file(program, installed_executable);
        std::filesystem::permissions(installed_executable, std::filesystem::perms(0755));
        ASSERT_EQ(::stat(installed_executable.c_str(), &old_program), 0);
    }

    // The bundle is the one laid out, its program the same file.
    bool is_old_bundle(const std::filesystem::path& bundle) const {
        struct stat info {};
        return ::lstat((bundle / "Contents/MacOS/tarnwick").c_str(), &info) == 0 &&
               info.st_dev == old_program.st_dev && info.st_ino == old_program.st_ino;
    }
    bool old_bundle_in_place() const { return is_old_bundle(target); }

    // Writes the image into the download folder, signs it with `signer` and
    // remembers it as this run's download.
    std::string image_of(const std::vector<ArchiveEntry>& entries, const std::string& name = "image.tar.gz",
                         const SigningKey* signer = nullptr) {
        const std::string bytes = testing::make_archive(entries);
        const auto path = (downloads / name).string();
        testing::write_text(path, bytes);
        ::chmod(path.c_str(), 0644);
        record_verified_download(VerifiedImage{path, (signer ? *signer : key).sign(bytes)});
        return path;
    }

    std::string new_bundle_image(const std::string& executable = "tarnwick") {
        return image_of(
            testing::bundle_entries("Tarnwick.app", kIdentifier, executable, kNewProgram, kNewVersion));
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

    std::string restart_text() const { return "restart " + installed_executable.string(); }

    // The installed program is the one of the images' new bundle (it is
    // compared here, as the old one is the real program's many megabytes).
    bool new_bundle_in_place() const { return testing::read_text(installed_executable) == kNewProgram; }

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
        ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
        std::filesystem::permissions(root, std::filesystem::perms(0755));
        for (const auto& folder : {work_tmp, downloads}) {
            ASSERT_EQ(::chown(folder.c_str(), player, player), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), player, player), 0);
        }
        const uid_t folder_owner = owns_install_folder ? player : 0;
        ASSERT_EQ(::chown(install_dir.c_str(), folder_owner, folder_owner), 0);
        std::filesystem::permissions(install_dir, std::filesystem::perms(0755));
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

    // A round of a test whose elevation tool waits at `gate`: the installed
    // bundle laid out afresh and root's, an empty gate and temporary folder,
    // and the new bundle's image the only download. Answers the image.
    std::string start_gated_round(const std::filesystem::path& gate) {
        lay_out_installed_bundle();
        std::filesystem::remove_all(gate);
        std::filesystem::create_directories(gate);
        for (const auto& folder : {work_tmp, downloads})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                std::filesystem::remove_all(entry);
        const std::string image = new_bundle_image();
        become_player_of_root_bundle(false);
        return image;
    }

    // The elevation stand-in, set-user-id root, with these settings.
    void use_elevation_stand_in(const std::map<std::string, std::string>& stand_in_settings = {}) {
        settings.elevate_tool = testing::install_elevation_stand_in(
            root / "elevation", TARNWICK_ELEVATE_STAND_IN, stand_in_settings);
    }

    // The player runs the elevation tool on the installed program's install
    // mode for this archive, with these settings added to their environment.
    // Answers "{exit status} {standard output}{standard error}"; past `limit`
    // the whole run is killed and the answer ends in "timed out".
    std::string root_step_as_player(const std::filesystem::path& archive, const std::string& signature,
                                    const std::vector<std::pair<std::string, std::string>>& environment = {},
                                    std::chrono::milliseconds limit = kRunLimit) {
        return AsUser(player,
                      [&] {
                          ChildCommand tool;
                          tool.program = *settings.elevate_tool;
                          tool.args = install_mode_command(*settings.elevate_tool, installed_executable,
                                                           archive, signature, "")
                                          .args;
                          tool.environment = environment;
                          tool.standard_output = ChildStream::Pipe;
                          tool.standard_error = ChildStream::Pipe;
                          const ChildRun run = run_child(tool);
                          return std::to_string(run.exit_code.value_or(-1)) + " " + run.standard_output +
                                 run.standard_error;
                      })
            .answer(limit);
    }

    // The command lines the stand-in recorded into `file`, one per run, each
    // without the tool's own name.
    static std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& file) {
        return testing::stand_in_records(file);
    }

    TempDir temp;
    SigningKey key;
    std::filesystem::path root, install_dir, target, installed_executable, work_tmp, downloads, program;
    struct stat old_program {};
    InstallSettings settings;
    uid_t player = 0;
};

TEST_F(Installer, ReplacesTheBundleWithTheFirstMatchingOneAndRestarts) {
    auto entries = testing::bundle_entries("A-Other.app", "com.example.other");
    for (auto& entry :
         testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick-next", kNewProgram, kNewVersion))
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
        EXPECT_TRUE(old_bundle_in_place());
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
    EXPECT_EQ(install(pipe.string()), std::string(kNotRegularArchiveText) + ": " + pipe.string());

    EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
    EXPECT_TRUE(old_bundle_in_place());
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
        lay_out_installed_bundle();
        settings.swap_fault = [&](std::string_view step) -> Result<void> {
            if (c.failing.contains(std::string(step))) return make_error("injected failure");
            return success();
        };
        const std::string error = install_as_owner(new_bundle_image());
        if (c.restored) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(old_bundle_in_place());
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            continue;
        }
        // The installed path still holds one whole bundle: the new one.
        ASSERT_TRUE(error.starts_with(c.error)) << error;
        const std::filesystem::path backup = error.substr(c.error.size());
        EXPECT_EQ(backup.filename(), "old.app");
        EXPECT_EQ(backup.parent_path().parent_path(), install_dir);
        EXPECT_TRUE(is_old_bundle(backup));
        EXPECT_TRUE(new_bundle_in_place());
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
        EXPECT_TRUE(old_bundle_in_place());
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The installed program's install mode, run here directly (with rights when
// the test has them): it checks the archive and the bundle itself, reads the
// archive only when it is a regular file, and what it installs belongs to
// the install folder's owner and group, without set-id bits.
TEST_F(Installer, TheInstallModeChecksOnItsOwnAndHandsTheFilesToTheFoldersOwner) {
    // With rights, the folder's group is another than the installer's.
    const gid_t group = running_as_root() ? testing::unused_uid() : ::getegid();
    ASSERT_EQ(::chown(install_dir.c_str(), ::geteuid(), group), 0);
    auto entries = testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, kNewVersion);
    entries.push_back({"Tarnwick.app/Contents/Resources/bin/helper", ArchiveEntry::Kind::File, "x", 04755});
    entries.push_back({"Tarnwick.app/Contents/Resources/current", ArchiveEntry::Kind::Link, "bin"});
    auto linked = entries;
    linked.push_back({"Tarnwick.app/Contents/Resources/up", ArchiveEntry::Kind::Link, "bin/../.."});
    // One zero byte more than a file of a bundle may hold: an archive of
    // some hundreds of kilobytes.
    auto expanding = entries;
    expanding.push_back({"Tarnwick.app/Contents/Resources/expands", ArchiveEntry::Kind::File, "", 0644,
                         kUnpackLimits.file_bytes + 1});
    const std::string bytes = testing::make_archive(entries);
    const std::string linked_bytes = testing::make_archive(linked);
    const std::string expanding_bytes = testing::make_archive(expanding);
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
        {"a file past the limit", [&] { testing::write_text(archive, expanding_bytes); },
         "无法挂载更新镜像: 更新应用中的文件超过 512 MiB，已拒绝安装: "
         "Tarnwick.app/Contents/Resources/expands",
         expanding_bytes},
        {"archive not the signed one", [&] { testing::write_text(archive, bytes + "x"); },
         "更新文件签名校验失败，已拒绝安装: ", bytes},
        {"archive a pipe", [&] { ASSERT_EQ(::mkfifo(archive.c_str(), 0644), 0); },
         std::string(kNotRegularArchiveText) + ": ", bytes},
        {"archive a link to the signed one", [&] { std::filesystem::create_symlink(genuine, archive); },
         std::string(kNotRegularArchiveText) + ": ", bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out_installed_bundle();
        std::filesystem::remove(archive);
        c.lay_out();
        auto ran = run_install_step(
            "step", install_mode_command("env", installed_executable, archive, key.sign(c.signed_bytes),
                                         std::string(kSystemSearchPath)));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (!c.error.empty()) {
            ASSERT_FALSE(ran.ok());
            EXPECT_TRUE(ran.error().starts_with("step: " + c.error)) << ran.error();
            EXPECT_TRUE(old_bundle_in_place());
            continue;
        }
        ASSERT_TRUE(ran.ok()) << ran.error();
        EXPECT_TRUE(new_bundle_in_place());
        EXPECT_TRUE(std::filesystem::is_symlink(target / "Contents/Resources/current"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, ::geteuid()) << entry.path();
            EXPECT_EQ(info.st_gid, group) << entry.path();
            if (!S_ISLNK(info.st_mode)) {
                EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u) << entry.path();
            }
        }
    }
}

// The install mode takes the archive and its signature and nothing else: no
// key and no target.
TEST_F(Installer, TheInstallModeRefusesAnyOtherArguments) {
    const std::string image = new_bundle_image();
    const std::string signature = verified_download(image)->signature;
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after the program's name
    };
    const std::string flag(kInstallModeFlag);
    const std::vector<Case> cases = {
        {"no values", {flag}},
        {"no signature", {flag, image}},
        {"a key too", {flag, image, signature, key.public_key()}},
        {"a target too", {flag, image, signature, target.string()}},
        {"relative archive", {flag, "image.tar.gz", signature}},
        {"signature not base64", {flag, image, "not base64!"}},
        {"signature of 63 bytes", {flag, image, testing::base64(std::string(63, 's'))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildCommand command;
        command.program = installed_executable.string();
        command.args = c.args;
        command.standard_output = ChildStream::Pipe;
        command.standard_error = ChildStream::Pipe;
        ChildRun run = run_child(command);
        EXPECT_EQ(run.exit_code, kInstallModeRefused);
        EXPECT_TRUE(run.standard_error.starts_with("安装模式的参数无效: ")) << run.standard_error;
        EXPECT_TRUE(old_bundle_in_place());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// What the install mode replaces follows from the file the kernel runs, not
// from the name it was started by: that file, and every folder from "/" to
// it, must be one that nobody but root (and the user it runs as) may change,
// and so must the key file and the Info.plist of its bundle. Otherwise it
// refuses before anything changes. A folder open to all but sticky, like the
// system's temporary folder, is no reason to refuse.
TEST_F(Installer, TheInstallModeRunsOnlyFromABundleNobodyElseMayChange) {
    const std::string image = new_bundle_image();
    const std::string signature = verified_download(image)->signature;
    const uid_t other = testing::unused_uid();
    const auto key_file = target / kBundleKeyFile;
    const auto elsewhere = root / "Elsewhere.app";
    const auto linked_program = elsewhere / "Contents/MacOS/tarnwick";
    struct Case {
        std::string name;
        std::function<void()> change;   // made to the bundle as laid out
        std::filesystem::path program;  // what is started
        std::string error;              // the start of the refusal; empty: installed
        bool needs_rights = false;      // to give a file to another user
    };
    const std::string refused = "安装模式拒绝运行: ";
    const std::string changeable = " 可被其他用户修改";
    const std::string key_refused = "无法读取更新签名公钥: ";
    auto mode = [](const std::filesystem::path& path, unsigned bits) {
        std::filesystem::permissions(path, std::filesystem::perms(bits));
    };
    auto give = [other](const std::filesystem::path& path) {
        ASSERT_EQ(::lchown(path.c_str(), other, other), 0);
    };
    const std::vector<Case> cases = {
        {"its bundle's folder open to all but sticky", [&] { mode(install_dir, 01777); },
         installed_executable, ""},
        {"started through a link from another bundle",
         [&] {
             std::filesystem::create_directories(linked_program.parent_path());
             std::filesystem::create_symlink(installed_executable, linked_program);
         },
         linked_program, ""},
        {"its bundle's folder writable by its group", [&] { mode(install_dir, 0775); }, installed_executable,
         refused + install_dir.string() + changeable},
        {"the program writable by others", [&] { mode(installed_executable, 0757); }, installed_executable,
         refused + installed_executable.string() + changeable},
        {"the program another user's", [&] { give(installed_executable); }, installed_executable,
         refused + installed_executable.string() + changeable, true},
        {"its bundle another user's", [&] { give(target); }, installed_executable,
         refused + target.string() + changeable, true},
        {"the program outside a bundle", [] {}, program, refused + "程序不在应用包中: " + program.string()},
        {"the key file writable by others", [&] { mode(key_file, 0666); }, installed_executable,
         key_refused + key_file.string() + changeable},
        {"the key file a link",
         [&] {
             std::filesystem::rename(key_file, root / "key");
             std::filesystem::create_symlink(root / "key", key_file);
         },
         installed_executable, key_refused + "不是普通文件: " + key_file.string()},
        {"the key file no key", [&] { testing::write_text(key_file, "not a key\n"); }, installed_executable,
         key_refused + key_file.string() + ": 不是 32 字节的 base64 文本"},
        {"no version installed", [&] { lay_out_installed_bundle(""); }, installed_executable,
         "无法读取已安装应用的版本: " + (target / "Contents/Info.plist").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_rights && !running_as_root()) continue;
        mode(install_dir, 0755);
        lay_out_installed_bundle();
        std::filesystem::remove_all(elsewhere);
        std::filesystem::remove(root / "key");
        c.change();
        ChildCommand command;
        command.program = c.program.string();
        command.args = {std::string(kInstallModeFlag), image, signature};
        command.standard_output = ChildStream::Pipe;
        command.standard_error = ChildStream::Pipe;
        ChildRun run = run_child(command);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        // The bundle that the link came from is as it was.
        if (std::filesystem::exists(elsewhere)) {
            EXPECT_TRUE(std::filesystem::is_symlink(linked_program));
        }
        if (c.error.empty()) {
            EXPECT_EQ(run.exit_code, 0) << run.standard_error;
            EXPECT_TRUE(new_bundle_in_place());
            continue;
        }
        EXPECT_EQ(run.exit_code, kInstallModeRefused);
        EXPECT_TRUE(run.standard_error.starts_with(c.error)) << run.standard_error;
        EXPECT_TRUE(old_bundle_in_place());
    }
}

TEST_F(Installer, ACancelledElevationLeavesTheOldBundle) {
    if (!running_as_root()) GTEST_SKIP() << "needs an installed bundle that only root may change";
    const auto tool = root / "elevation" / "elevate";
    std::filesystem::create_directories(tool.parent_path());
    testing::write_text(tool, "#!/bin/sh\necho cancelled >&2\nexit 126\n");
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    settings.elevate_tool = tool.string();
    EXPECT_EQ(install_without_rights(new_bundle_image()), "无法授权安装更新: cancelled");
    EXPECT_TRUE(old_bundle_in_place());
    EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
}

TEST_F(Installer, WithoutAnElevationToolTheReasonIsGiven) {
    EXPECT_EQ(install_without_rights(new_bundle_image()),
              "无法授权安装更新: the installed program's folder is not writable and no elevation tool is set "
              "(TARNWICK_ELEVATE_TOOL)");
    EXPECT_TRUE(old_bundle_in_place());
}

// The tests below run the program as a player of no account and the
// elevation tool's stand-in set-user-id root, so they need rights.
constexpr const char* kNeedsRights = "runs the elevation stand-in set-user-id root";

// With no attacker, an update signed with the installed bundle's key asks
// for rights once: the tool runs the installed program by its path, in its
// install mode, on the signed archive and its signature, nothing else.
TEST_F(Installer, ANonWritableFolderGoesThroughTheElevationTool) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    const auto args_file = root / "elevation" / "args";
    use_elevation_stand_in({{"args", args_file.string()}});
    const std::string image = new_bundle_image();

    EXPECT_EQ(install_without_rights(image), restart_text());
    EXPECT_TRUE(new_bundle_in_place());
    EXPECT_EQ(
        recorded_runs(args_file),
        (std::vector<std::vector<std::string>>{{installed_executable.string(), std::string(kInstallModeFlag),
                                                image, verified_download(image)->signature}}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // Installed as the folder's owner's: root's.
    struct stat info {};
    ASSERT_EQ(::stat(installed_executable.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

// No rights are asked for when the program that would run with them is not
// one that only root may change (the player could have put their own in its
// place, or could replace the bundle without rights anyway), nor for an
// update that its install mode would refuse: one signed with another key
// than the installed bundle's, as one from the player's environment is, or
// one not newer than the installed bundle. The answer names why.
TEST_F(Installer, NoRightsAreAskedForWhatTheRootStepMustNotOrWouldNotDo) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    const auto args_file = root / "elevation" / "args";
    use_elevation_stand_in({{"args", args_file.string()}});
    const SigningKey players_key;
    struct Case {
        std::string name;
        std::function<std::string()> prepare;  // answers the image to install
        std::string answer;                    // its start
    };
    const std::string unsafe = "无法授权安装更新: " + std::string(kNotRootsOnlyText) + ": ";
    const std::string changeable = " 可被其他用户修改";
    const std::vector<Case> cases = {
        {"the bundle's folder the player's",
         [&] {
             become_player_of_root_bundle(true);
             return new_bundle_image();
         },
         unsafe + install_dir.string() + changeable},
        {"a folder above it writable by the player's group",
         [&] {
             become_player_of_root_bundle(false);
             EXPECT_EQ(::chown(root.c_str(), 0, player), 0);
             std::filesystem::permissions(root, std::filesystem::perms(0775));
             return new_bundle_image();
         },
         unsafe + root.string() + changeable},
        {"the program the player's",
         [&] {
             become_player_of_root_bundle(false);
             EXPECT_EQ(::chown(installed_executable.c_str(), player, player), 0);
             return new_bundle_image();
         },
         unsafe + installed_executable.string() + changeable},
        {"signed with the key of the player's environment",
         [&] {
             settings.public_key = players_key.public_key();
             become_player_of_root_bundle(false);
             return image_of(
                 testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, kNewVersion),
                 "image.tar.gz", &players_key);
         },
         "无法授权安装更新: " + std::string(kSignatureRefusedText) +
             ": the signature does not match the image"},
        {"an older release",
         [&] {
             become_player_of_root_bundle(false);
             return image_of(
                 testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, "0.9.0"));
         },
         "无法授权安装更新: 更新版本 0.9.0 不比已安装的版本 1.0.0 新，已拒绝安装"},
        {"the installed release again",
         [&] {
             become_player_of_root_bundle(false);
             return image_of(testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram,
                                                     kInstalledVersion));
         },
         "无法授权安装更新: 更新版本 1.0.0 不比已安装的版本 1.0.0 新，已拒绝安装"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out_installed_bundle();
        settings.public_key = key.public_key();
        const std::string image = c.prepare();
        const std::string answer = AsUser(player, [&] { return install(image); }).answer();
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        EXPECT_FALSE(std::filesystem::exists(args_file)) << "rights were asked for";
        EXPECT_TRUE(old_bundle_in_place());
        EXPECT_TRUE(std::filesystem::is_empty(work_tmp));
    }
}

// While the elevation tool waits for its password, an attacker running as
// the player takes hold of the program: it attaches with ptrace and puts a
// program of its own behind every descriptor that the program holds, or it
// ends the program and takes its process id, with its own program behind
// every descriptor. What the tool runs is the installed program, named by
// its path, so root runs nothing of the attacker's and installs the signed
// update.
TEST_F(Installer, TheRootStepRunsNothingThePlayersProcessHolds) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    const auto gate = root / "gate";
    use_elevation_stand_in({{"gate", gate.string()}});
    const auto attackers = root / "attacker";
    const auto ran_as = root / "ran-as";
    const auto evil = attackers / "evil";
    pid_t taken = -1;
    struct Case {
        std::string name;
        // Done while the password is asked for; answers what it did.
        std::function<std::string(AsUser& program)> attack;
        std::string did;
        // The program's id stays taken while it leads the group that the
        // elevation tool runs in; a program started in its starter's group
        // leaves its id free when it ends.
        bool program_leads_group;
    };
    const std::vector<Case> cases = {
        {"process id taken after the program ended",
         [&](AsUser& program) {
             const pid_t pid = program.pid();
             const std::string ended = AsUser(player, [pid] {
                                           return std::string(::kill(pid, SIGKILL) == 0 ? "ended" : "alive");
                                       }).answer();
             (void)program.answer();  // reaped: its id is free
             taken = take_process_id(pid, player, evil);
             return ended +
                    (taken == pid ? " and taken" : " but not taken: " + std::string(std::strerror(errno)));
         },
         "ended and taken", false},
        {"descriptors replaced through ptrace",
         [&](AsUser& program) {
             const pid_t pid = program.pid();
             const std::string did =
                 AsUser(player, [&] { return replace_descriptors_through_ptrace(pid, evil); }).answer();
             return did;
         },
         "replaced ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ran_as);
        const std::string image = start_gated_round(gate);
        std::filesystem::create_directories(attackers);
        testing::write_text(evil, "#!/bin/sh\nid -u > '" + ran_as.string() + "'\n");
        std::filesystem::permissions(evil, std::filesystem::perms(0755));
        ASSERT_EQ(::chown(attackers.c_str(), player, player), 0);
        ASSERT_EQ(::chown(evil.c_str(), player, player), 0);

        AsUser program(
            player, [&] { return install(image); }, c.program_leads_group);
        ASSERT_TRUE(wait_for_file(gate / "waiting"));
        pid_t tool = 0;
        for (auto until = std::chrono::steady_clock::now() + kRunLimit;
             tool == 0 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(kPoll))
            tool = std::atoi(testing::read_text(gate / "waiting").c_str());
        OwnedFd tool_end(static_cast<int>(::syscall(SYS_pidfd_open, tool, 0)));
        ASSERT_TRUE(tool_end.valid()) << std::strerror(errno);

        const std::string did = c.attack(program);
        if (did == kNoInjector) GTEST_SKIP() << did;
        EXPECT_TRUE(did.starts_with(c.did)) << did;
        testing::write_text(gate / "go", "");
        EXPECT_TRUE(wait_for_end(tool_end.get()));
        if (c.program_leads_group) {
            EXPECT_EQ(program.answer(), restart_text());
        }
        if (taken > 0) {
            ::kill(taken, SIGKILL);
            ::waitpid(taken, nullptr, 0);
            taken = -1;
        }
        EXPECT_FALSE(std::filesystem::exists(ran_as))
            << "root ran the attacker's program: " << testing::read_text(ran_as);
        EXPECT_TRUE(new_bundle_in_place());
        // An ended program leaves its own work folder; root's step leaves nothing.
        if (c.program_leads_group) {
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir), {}), 1);
        }
    }
}

// An attacker running as the player hands the elevation tool a command line
// of its own, as a hijacked program could. It names the installed program,
// the one a prompt should show, with its own key in the environment (which
// this tool passes on) and its own signed archive; its key as an argument;
// another bundle as the target; or an older release signed with the real
// key. Root installs nothing that the installed bundle's key did not sign,
// replaces nothing but that bundle and puts back no older version.
TEST_F(Installer, TheRootStepTakesNoKeyTargetOrOlderReleaseFromThePlayer) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in({{"keep-environment", "1"}});
    const SigningKey attackers_key;
    testing::ScopedEnv attackers_setting("TARNWICK_UPDATE_PUBLIC_KEY", attackers_key.public_key());
    // Another bundle that only root may change.
    const auto other = root / "other" / "Other.app";
    const std::string other_program = "#!/bin/sh\necho other\n";
    testing::write_bundle(other, kIdentifier, "tarnwick", other_program);
    const std::string attackers = image_of(testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick",
                                                                   "#!/bin/sh\necho attacker\n", "9.0.0"),
                                           "attacker.tar.gz", &attackers_key);
    const std::string older =
        image_of(testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, "0.9.0"),
                 "older.tar.gz");
    const std::string newer = new_bundle_image();
    auto signed_with = [](const std::string& image) { return verified_download(image)->signature; };
    become_player_of_root_bundle(false);

    struct Case {
        std::string name;
        std::vector<std::string> command;  // what the tool is to run
        int status;
        std::string error;  // the start of what root's step said
    };
    const std::string program = installed_executable.string();
    const std::string flag(kInstallModeFlag);
    const std::vector<Case> cases = {
        {"its own archive, signed with the key of its environment",
         {program, flag, attackers, signed_with(attackers)},
         kInstallModeFailed,
         std::string(kSignatureRefusedText)},
        {"its key as an argument",
         {program, flag, attackers, signed_with(attackers), attackers_key.public_key()},
         kInstallModeRefused,
         "安装模式的参数无效: "},
        {"another bundle as the target",
         {program, flag, newer, signed_with(newer), other.string()},
         kInstallModeRefused,
         "安装模式的参数无效: "},
        {"an older release signed with the real key",
         {program, flag, older, signed_with(older)},
         kInstallModeFailed,
         "更新版本 0.9.0 不比已安装的版本 1.0.0 新，已拒绝安装"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out_installed_bundle();
        const std::string said =
            AsUser(player, [&] {
                ChildCommand command;
                command.program = *settings.elevate_tool;
                command.args = c.command;
                command.standard_output = ChildStream::Pipe;
                command.standard_error = ChildStream::Pipe;
                const ChildRun run = run_child(command);
                return std::to_string(run.exit_code.value_or(-1)) + " " + run.standard_error;
            }).answer();
        EXPECT_TRUE(said.starts_with(std::to_string(c.status) + " " + c.error)) << said;
        EXPECT_TRUE(old_bundle_in_place());
        EXPECT_EQ(testing::read_text(other / "Contents/MacOS/tarnwick"), other_program);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// While the elevation tool waits for its password, another process of the
// player changes what they may: the unpacked bundle, or the archive itself,
// its bytes or what its path names. The elevated step installs only bytes it
// verified itself, reads only a regular file, and never hangs.
TEST_F(Installer, TheElevatedStepInstallsOnlyWhatItVerifiedItself) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    const auto gate = root / "gate";
    use_elevation_stand_in({{"gate", gate.string()}});
    const std::string swapped = "#!/bin/sh\necho swapped\n";
    struct Case {
        std::string name;
        std::function<void(const std::string& image)> swap;
        std::string answer;  // its start
        bool installed;      // the new bundle is in place afterwards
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
         restart_text(), true},
        {"archive's bytes swapped",
         [&](const std::string& image) {
             testing::write_text(image, testing::make_archive(testing::bundle_entries(
                                            "Tarnwick.app", kIdentifier, "tarnwick", swapped, kNewVersion)));
         },
         "无法授权安装更新: 更新文件签名校验失败，已拒绝安装: ", false},
        {"archive flipped for a pipe",
         [&](const std::string& image) {
             std::filesystem::remove(image);
             ::mkfifo(image.c_str(), 0644);
         },
         "无法授权安装更新: " + std::string(kNotRegularArchiveText), false},
        {"archive flipped for a link",
         [&](const std::string& image) {
             std::filesystem::rename(image, image + ".real");
             std::filesystem::create_symlink(image + ".real", image);
         },
         "无法授权安装更新: " + std::string(kNotRegularArchiveText), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = start_gated_round(gate);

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
        if (c.installed) {
            EXPECT_TRUE(new_bundle_in_place());
        } else {
            EXPECT_TRUE(old_bundle_in_place());
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Another process of the player keeps flipping the archive's path between
// the signed archive, a pipe and a link to the archive while the root step
// works. Whatever the root step opens, it reads only a regular file: it
// installs the signed bundle or refuses, and never waits on the pipe.
TEST_F(Installer, AnArchiveFlippedForAPipeOrALinkNeverHoldsTheRootStep) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    constexpr int kRounds = 5;
    constexpr auto kLimit = std::chrono::seconds(20);
    const auto stop = root / "stop";
    const auto gate = root / "gate";
    use_elevation_stand_in({{"gate", gate.string()}});
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        lay_out_installed_bundle();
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
            EXPECT_TRUE(new_bundle_in_place());
        } else {
            EXPECT_TRUE(answer.starts_with("无法授权安装更新: " + std::string(kNotRegularArchiveText)))
                << answer;
            EXPECT_TRUE(old_bundle_in_place());
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The swap that the root step runs never resolves a path through a folder
// that someone else may change. Here it runs with rights in a folder that
// the player may write, though not the bundle in it (the install mode
// refuses to start there; this is the swap alone): the player may rename
// anything in it, root's staging folder too. A process of theirs watches
// the folder, renames each staging folder the moment it appears and puts
// its own at the name, with links into folders and files only root may
// write. The swap works from the folders it opened, so it writes nothing
// outside its staging folder and the target, installs the signed bundle,
// and leaves the player's folder as they made it.
TEST_F(Installer, TheRootStepFollowsNoPathThePlayerCanChange) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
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
        lay_out_installed_bundle();
        std::filesystem::remove(stop);
        const std::string image = new_bundle_image();
        become_player_of_root_bundle(true);
        const SwapRequest request{image,
                                  verified_download(image)->signature,
                                  key.public_key(),
                                  target,
                                  kIdentifier,
                                  kInstalledVersion,
                                  {}};

        AsUser watcher(player, watch_and_rename);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watch is set
        AsUser swap(::geteuid(), [&] {
            auto installed = install_signed_archive(request);
            return installed.ok() ? std::string("installed") : installed.error();
        });
        EXPECT_EQ(swap.answer(), "installed");
        testing::write_text(stop, "");
        const std::string count = watcher.answer();
        ASSERT_NE(count, "no inotify");
        renamed += std::atoi(count.c_str());

        EXPECT_TRUE(new_bundle_in_place());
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
            lay_out_installed_bundle();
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
            EXPECT_TRUE(old_bundle_in_place() || new_bundle_in_place());
        }
    }
}

// A player who installed the bundle themselves, and who needs no rights, is
// refused an archive whose bundle is not newer than the installed one, as
// the administrator's step refuses it: whoever controls the manifest cannot
// roll the player back, and a release whose bundle is not the version the
// manifest offered cannot make the program install it over and over.
TEST_F(Installer, OnlyANewerBundleReplacesThePlayersOwnBundle) {
    struct Case {
        std::string version;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {kInstalledVersion, "无法安装更新: 更新版本 1.0.0 不比已安装的版本 1.0.0 新，已拒绝安装"},
        {"0.9.9", "无法安装更新: 更新版本 0.9.9 不比已安装的版本 1.0.0 新，已拒绝安装"},
        {"", "无法安装更新: 更新应用没有版本号，已拒绝安装"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        lay_out_installed_bundle();
        const std::string image = image_of(
            testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, c.version));
        EXPECT_EQ(install_as_owner(image), c.answer);
        EXPECT_TRUE(old_bundle_in_place());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The player's environment names a library of theirs for the crypto library
// to load, through its configuration file and its module folder, and for
// the loader. A tool that passes the environment on hands it to root's step
// when the player runs the tool; the program itself hands the tool its own
// fixed PATH and nothing else. Either way root's step loads nothing the
// environment names, and installs the signed update.
TEST_F(Installer, TheRootStepLoadsNothingThePlayersEnvironmentNames) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    const auto handed = root / "elevation" / "environment";
    use_elevation_stand_in({{"keep-environment", "1"}, {"environment", handed.string()}});
    const testing::MarkingLibrary library(root / "library", TARNWICK_MARK_LIBRARY);
    // The bait works: the system's own tool, run with rights and these
    // settings, loads the library.
    ChildCommand bait;
    bait.program = "openssl";
    bait.lookup = ProgramLookup::SearchPath;
    bait.search_path = std::string(kSystemSearchPath);
    bait.args = {"list", "-providers"};
    bait.environment = library.crypto_environment();
    bait.only_given_environment = true;
    bait.standard_output = ChildStream::Null;
    bait.standard_error = ChildStream::Null;
    (void)run_child(bait);
    ASSERT_NE(library.root_marks(), "") << "the crypto library did not load the test's library";
    library.clear_marks();

    for (const bool through_program : {false, true}) {
        SCOPED_TRACE(through_program ? "the program runs the tool" : "the player runs the tool");
        lay_out_installed_bundle();
        for (const auto& folder : {work_tmp, downloads})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                std::filesystem::remove_all(entry);
        std::filesystem::remove(handed);
        const std::string image = new_bundle_image();
        const std::string signature = verified_download(image)->signature;
        become_player_of_root_bundle(false);

        const std::string answer =
            AsUser(player, [&] {
                for (const auto& [name, value] : library.environment())
                    ::setenv(name.c_str(), value.c_str(), 1);
                if (through_program) return install(image);
                ChildCommand tool;
                tool.program = *settings.elevate_tool;
                tool.args =
                    install_mode_command(*settings.elevate_tool, installed_executable, image, signature, "")
                        .args;
                tool.standard_output = ChildStream::Pipe;
                tool.standard_error = ChildStream::Pipe;
                const ChildRun run = run_child(tool);
                return std::to_string(run.exit_code.value_or(-1)) + " " + run.standard_error;
            }).answer();
        EXPECT_EQ(answer, through_program ? restart_text() : "0 ");
        EXPECT_EQ(library.root_marks(), "");
        EXPECT_TRUE(new_bundle_in_place());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (through_program) {
            EXPECT_EQ(recorded_runs(handed),
                      (std::vector<std::vector<std::string>>{{"PATH=" + std::string(kSystemSearchPath)}}));
        }
    }
}

// An archive larger than any update, here a sparse file of 3 GiB that costs
// the player nothing, is refused before root's step writes anything beside
// the installed bundle: nothing appears in, or changes, its folder.
TEST_F(Installer, AnArchiveOverTheLimitIsRefusedBeforeRootWritesAnything) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in();
    constexpr off_t kSparseSize = off_t{3} << 30;
    const auto sparse = downloads / "sparse.tar.gz";
    testing::write_text(sparse, testing::make_archive(testing::bundle_entries(
                                    "Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, kNewVersion)));
    ASSERT_EQ(::truncate(sparse.c_str(), kSparseSize), 0);
    const std::string signature = key.sign("an archive");
    become_player_of_root_bundle(false);

    OwnedFd events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(events.valid());
    ASSERT_GE(::inotify_add_watch(events.get(), install_dir.c_str(),
                                  IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_DELETE),
              0);
    struct stat before {};
    ASSERT_EQ(::stat(install_dir.c_str(), &before), 0);
    const std::string said = root_step_as_player(sparse, signature);
    EXPECT_TRUE(said.starts_with(std::to_string(kInstallModeFailed) + " " +
                                 std::string(kArchiveTooLargeText) + ": " + sparse.string()))
        << said;
    char buffer[4096];
    EXPECT_LE(::read(events.get(), buffer, sizeof buffer), 0) << "root wrote into the install folder";
    struct stat after {};
    ASSERT_EQ(::stat(install_dir.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(old_bundle_in_place());
}

// Under a low limit of open descriptors the install mode either installs or
// refuses naming that cause, never another (such as an unsafe link), and
// every refusal leaves no staging folder behind.
TEST_F(Installer, TheInstallModeUnderFewDescriptorsNamesTheCauseAndLeavesNothing) {
    const std::string image = new_bundle_image();
    const std::string signature = verified_download(image)->signature;
    constexpr int kLowest = 5;
    constexpr int kHighest = 24;
    int refused = 0;
    int installed = 0;
    for (int limit = kLowest; limit <= kHighest; ++limit) {
        SCOPED_TRACE(limit);
        lay_out_installed_bundle();
        ChildCommand command;
        command.program = "/bin/sh";
        command.args = {"-c",
                        "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                        installed_executable.string(),
                        std::string(kInstallModeFlag),
                        image,
                        signature};
        command.standard_output = ChildStream::Pipe;
        command.standard_error = ChildStream::Pipe;
        const ChildRun run = run_child(command);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (run.exit_code == 0) {
            ++installed;
            EXPECT_TRUE(new_bundle_in_place());
            continue;
        }
        ++refused;
        EXPECT_NE(run.standard_error.find("Too many open files"), std::string::npos) << run.standard_error;
        EXPECT_EQ(run.standard_error.find(kLinkedBundleText), std::string::npos) << run.standard_error;
        EXPECT_TRUE(old_bundle_in_place());
    }
    // Both outcomes were met, or the limits proved nothing.
    EXPECT_GT(refused, 0);
    EXPECT_GT(installed, 0);
}

// Archives whose paths pass the depth limit, by one level or by thousands,
// and one whose entries stay within it and within the number of entries
// but make more folders on the way than that number: each is refused with
// its own text, before anything of the refused entry is made, and nothing
// is left at any depth. An archive that lists each folder after the file
// that made it makes each thing once: at the limit it installs, one thing
// over it is refused. Root's step unpacks each; the player's own path,
// whose unpacking counts the same way, all but the folders made on the way
// (some hundred thousand folders made and removed twice would only double
// the time).
TEST_F(Installer, PathsAndEntriesPastTheLimitsAreRefusedAndLeaveNothing) {
    const std::string resources = "Tarnwick.app/Contents/Resources/";
    auto bundle = [] {
        return testing::bundle_entries("Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, kNewVersion);
    };
    auto deep_path = [&](size_t names) {
        std::string path = resources;
        for (size_t level = 3; level + 1 < names; ++level) path += "d/";
        return path + "file";
    };
    auto with_file = [&](const std::string& path) {
        auto entries = bundle();
        entries.push_back({path, ArchiveEntry::Kind::File, "x"});
        return entries;
    };
    // Each entry makes its own chain of folders, all within the depth limit.
    constexpr size_t kChains = 4000;
    constexpr size_t kChainFolders = 26;
    static_assert(kChains * kChainFolders > kUnpackLimits.entries);
    auto many_folders = bundle();
    for (size_t chain = 0; chain < kChains; ++chain) {
        std::string path = resources + "f" + std::to_string(chain) + "/";
        for (size_t level = 1; level < kChainFolders; ++level) path += "d/";
        many_folders.push_back({path + "file", ArchiveEntry::Kind::File, "x"});
    }
    // The bundle's folders, files and the folders its paths make, then
    // folders each listed after its one file, then `over` more files.
    constexpr size_t kBundleThings = 8;
    auto folders_after_files = [&](size_t over) {
        auto entries = bundle();
        for (size_t pair = 0; kBundleThings + 2 * (pair + 1) <= kUnpackLimits.entries; ++pair) {
            const std::string folder = resources + "p" + std::to_string(pair) + "/";
            entries.push_back({folder + "file", ArchiveEntry::Kind::File, "x"});
            entries.push_back({folder, ArchiveEntry::Kind::Folder, "", 0755});
        }
        for (size_t extra = 0; extra < over; ++extra)
            entries.push_back({resources + "over" + std::to_string(extra), ArchiveEntry::Kind::File, "x"});
        return entries;
    };
    static_assert((kUnpackLimits.entries - kBundleThings) % 2 == 0);
    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::string error;  // after the step's own words; empty: installed
        bool players_path;  // tried on the player's own path too
    };
    const std::string too_many =
        "更新应用的条目超过 " + std::to_string(kUnpackLimits.entries) + " 个，已拒绝安装";
    std::vector<Case> cases;
    for (const size_t names : {kUnpackLimits.depth + 1, size_t{130}, size_t{5000}})
        cases.push_back({std::to_string(names) + " names deep", with_file(deep_path(names)),
                         path_too_deep_text(kUnpackLimits.depth, deep_path(names)), true});
    cases.push_back({"more folders on the way than entries", many_folders, too_many, false});
    cases.push_back({"folders after their files, at the limit", folders_after_files(0), "", true});
    cases.push_back({"folders after their files, one over", folders_after_files(1), too_many, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool installs = c.error.empty();
        auto in_place = [&] { return installs ? new_bundle_in_place() : old_bundle_in_place(); };
        const std::string image = image_of(c.entries);
        const std::string signature = verified_download(image)->signature;
        lay_out_installed_bundle();
        const auto root_step =
            run_install_step("step", install_mode_command("env", installed_executable, image, signature,
                                                          std::string(kSystemSearchPath)));
        EXPECT_EQ(root_step.ok() ? "installed" : root_step.error(),
                  installs ? "installed" : "step: 无法挂载更新镜像: " + c.error);
        EXPECT_TRUE(in_place());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});

        if (!c.players_path) continue;
        lay_out_installed_bundle();
        EXPECT_EQ(install(image), installs ? restart_text() : "无法挂载更新镜像: " + c.error);
        EXPECT_TRUE(in_place());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The player's own update under a low limit of open descriptors either
// installs or refuses with a headline that names the step that failed and
// the cause, never a signature that did not match, and leaves nothing.
TEST_F(Installer, ThePlayersUpdateUnderFewDescriptorsNamesWhatFailed) {
    constexpr int kMostSpare = 24;
    int refused = 0;
    int installed = 0;
    for (int spare = 0; spare <= kMostSpare; ++spare) {
        SCOPED_TRACE(spare);
        lay_out_installed_bundle();
        const std::string image = new_bundle_image();
        const std::string answer = AsUser(::geteuid(), [&] {
                                       if (!leave_free_descriptors(spare)) return std::string("no limit");
                                       return install(image);
                                   }).answer();
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << answer;
        if (answer == restart_text()) {
            ++installed;
            EXPECT_TRUE(new_bundle_in_place());
            continue;
        }
        ++refused;
        EXPECT_NE(answer.find("Too many open files"), std::string::npos) << answer;
        EXPECT_FALSE(answer.starts_with(kSignatureRefusedText)) << answer;
        EXPECT_TRUE(old_bundle_in_place());
    }
    // Both outcomes were met, or the limits proved nothing.
    EXPECT_GT(refused, 0);
    EXPECT_GT(installed, 0);
}

// A tool that passes the environment on (sudo -E, a set-user-id wrapper)
// hands root's step the player's settings of the TLS library that the
// transfer library's own libraries pull in: a file for it to read as it is
// loaded, and a debug level at which it prints what it read. Root's step
// runs no code of any library under those settings: nothing of a file that
// only root may read is printed, a pipe in its place holds nothing up, and
// the signed update installs.
TEST_F(Installer, TheRootStepRunsNoLibraryCodeUnderThePlayersSettings) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in({{"keep-environment", "1"}});
    const auto secret_folder = root / "secret";
    const auto secret = secret_folder / "shadow";
    const auto pipe = root / "priority-pipe";
    const std::string marker = "$y$j9T$roots-own-hash";
    std::filesystem::create_directories(secret_folder);
    std::filesystem::permissions(secret_folder, std::filesystem::perms(0700));
    testing::write_text(secret, "root:" + marker + ":19000:0:99999:7:::\n");
    std::filesystem::permissions(secret, std::filesystem::perms(0600));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    auto settings_naming = [](const std::filesystem::path& file) {
        return std::vector<std::pair<std::string, std::string>>{
            {"GNUTLS_SYSTEM_PRIORITY_FILE", file.string()}, {"GNUTLS_DEBUG_LEVEL", "2"}};
    };
    // The bait works: a system program that links the same transfer library
    // prints the file as it starts.
    ChildCommand bait;
    bait.program = "curl";
    bait.lookup = ProgramLookup::SearchPath;
    bait.search_path = std::string(kSystemSearchPath);
    bait.args = {"--version"};
    bait.environment = settings_naming(secret);
    bait.standard_output = ChildStream::Null;
    bait.standard_error = ChildStream::Pipe;
    ASSERT_NE(run_child(bait).standard_error.find(marker), std::string::npos)
        << "the TLS library did not print the file";

    for (const auto& file : {secret, pipe}) {
        SCOPED_TRACE(file.filename().string());
        lay_out_installed_bundle();
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            std::filesystem::remove(entry);
        const std::string image = new_bundle_image();
        const std::string signature = verified_download(image)->signature;
        become_player_of_root_bundle(false);
        const std::string said = root_step_as_player(image, signature, settings_naming(file));
        EXPECT_EQ(said, "0 ");
        EXPECT_EQ(said.find(marker), std::string::npos);
        EXPECT_TRUE(new_bundle_in_place());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Settings that the program's libraries read, each naming something in
// `folder` (written as "{}"), or a value that makes a library talk.
std::vector<std::pair<std::string, std::string>> settings_naming_folder(const std::filesystem::path& folder) {
    const std::vector<std::pair<std::string, std::string>> table = {
        // Crypto and TLS.
        {"OPENSSL_CONF", "{}/openssl.cnf"},
        {"OPENSSL_CONF_INCLUDE", "{}"},
        {"OPENSSL_MODULES", "{}"},
        {"OPENSSL_ENGINES", "{}"},
        {"SSL_CERT_FILE", "{}/cert.pem"},
        {"SSL_CERT_DIR", "{}/certs"},
        {"CTLOG_FILE", "{}/ct_log_list.cnf"},
        {"RANDFILE", "{}/rnd"},
        {"SSLKEYLOGFILE", "{}/keylog"},
        {"GNUTLS_SYSTEM_PRIORITY_FILE", "{}/gnutls.config"},
        {"GNUTLS_DEBUG_LEVEL", "9"},
        {"CURL_CA_BUNDLE", "{}/ca-bundle.crt"},
        {"CURL_HOME", "{}"},
        {"LIBGCRYPT_FORCE_FIPS_MODE", "1"},
        // PKCS#11.
        {"P11_KIT_SERVER_ADDRESS", "unix:path={}/p11-kit"},
        {"P11_KIT_DEBUG", "all"},
        // Kerberos and GSS-API.
        {"KRB5_CONFIG", "{}/krb5.conf"},
        {"KRB5_KDC_PROFILE", "{}/kdc.conf"},
        {"KRB5CCNAME", "FILE:{}/ccache"},
        {"KRB5_KTNAME", "FILE:{}/keytab"},
        {"KRB5_CLIENT_KTNAME", "FILE:{}/client.keytab"},
        {"KRB5_TRACE", "{}/krb5.trace"},
        {"KRB5RCACHEDIR", "{}"},
        {"KRB5_LOCALEDIR", "{}"},
        {"GSS_MECH_CONFIG", "{}/mech"},
        // LDAP and SASL.
        {"LDAPCONF", "{}/ldap.conf"},
        {"LDAPRC", "{}/ldaprc"},
        {"LDAPTLS_CACERT", "{}/ldap-ca.pem"},
        {"LDAPTLS_CACERTDIR", "{}"},
        {"LDAPTLS_CERT", "{}/ldap.pem"},
        {"LDAPTLS_KEY", "{}/ldap.key"},
        {"SASL_PATH", "{}"},
        {"SASL_CONF_PATH", "{}"},
        // GLib, GIO, D-Bus, GTK and what they load.
        {"GIO_MODULE_DIR", "{}"},
        {"GIO_EXTRA_MODULES", "{}"},
        {"GSETTINGS_SCHEMA_DIR", "{}"},
        {"G_MESSAGES_DEBUG", "all"},
        {"G_DEBUG", "fatal-warnings"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path={}/bus"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path={}/system-bus"},
        {"GTK_PATH", "{}"},
        {"GTK_MODULES", "{}/module.so"},
        {"GTK_EXE_PREFIX", "{}"},
        {"GTK_DATA_PREFIX", "{}"},
        {"GTK_IM_MODULE_FILE", "{}/immodules.cache"},
        {"GDK_PIXBUF_MODULE_FILE", "{}/loaders.cache"},
        {"GDK_PIXBUF_MODULEDIR", "{}"},
        {"FONTCONFIG_FILE", "{}/fonts.conf"},
        {"FONTCONFIG_PATH", "{}"},
        {"GST_PLUGIN_PATH", "{}"},
        {"GST_PLUGIN_SYSTEM_PATH", "{}"},
        {"GST_REGISTRY", "{}/registry.bin"},
        {"WEBKIT_EXEC_PATH", "{}"},
        {"WEBKIT_INJECTED_BUNDLE_PATH", "{}"},
        {"XML_CATALOG_FILES", "{}/catalog"},
        // Locale, character sets and time zone.
        {"LOCPATH", "{}/locale"},
        {"LANG", "en_US.UTF-8"},
        {"LC_ALL", "en_US.UTF-8"},
        {"LANGUAGE", "en_US"},
        {"NLSPATH", "{}/%N"},
        {"GCONV_PATH", "{}/gconv"},
        {"CHARSET", "UTF-8"},
        {"TZ", ":{}/zone"},
        {"TZDIR", "{}/zoneinfo"},
        // Memory allocator and resolver.
        {"MALLOC_CHECK_", "3"},
        {"MALLOC_PERTURB_", "165"},
        {"MALLOC_TRACE", "{}/malloc.trace"},
        {"HOSTALIASES", "{}/hosts"},
        {"RES_OPTIONS", "debug"},
        {"LOCALDOMAIN", "example.invalid"},
        // The loader's own, which the set-user-id tool's loader drops.
        {"LD_PRELOAD", "{}/preload.so"},
        {"LD_LIBRARY_PATH", "{}"},
        {"LD_AUDIT", "{}/audit.so"},
        // Folders and programs.
        {"HOME", "{}/home"},
        {"TMPDIR", "{}/tmp"},
        {"XDG_CONFIG_HOME", "{}/config"},
        {"XDG_DATA_HOME", "{}/data"},
        {"XDG_CACHE_HOME", "{}/cache"},
        {"XDG_STATE_HOME", "{}/state"},
        {"XDG_RUNTIME_DIR", "{}/runtime"},
        {"XDG_CONFIG_DIRS", "{}/config-dirs"},
        {"XDG_DATA_DIRS", "{}/data-dirs"},
        {"PATH", "{}/bin"},
        {"SHELL", "{}/bin/sh"},
        {"TERMINFO", "{}/terminfo"},
        // The program's own.
        {"TARNWICK_ACTIVATE_TOOL", "{}/bin/activate"},
        {"TARNWICK_API_BASE", "file://{}/api"},
        {"TARNWICK_AUTOMATION", "1"},
        {"TARNWICK_CARD_ART_BASE", "file://{}/art"},
        {"TARNWICK_CARD_DATA_URL", "file://{}/cards.json"},
        {"TARNWICK_CARD_METADATA_FILE", "{}/metadata"},
        {"TARNWICK_CLIPBOARD_TOOL", "{}/bin/clip"},
        {"TARNWICK_ELEVATE_TOOL", "{}/bin/elevate"},
        {"TARNWICK_GAME_MEMORY", "{}/memory"},
        {"TARNWICK_HEADLESS_OUT", "{}/out"},
        {"TARNWICK_HS_LOG_CONFIG", "{}/log.config"},
        {"TARNWICK_HS_LOG_DIR", "{}/logs"},
        {"TARNWICK_LAUNCHER", "{}/bin/launcher"},
        {"TARNWICK_MAIN_THREAD_LOG", "{}/main-thread.log"},
        {"TARNWICK_OPENER", "{}/bin/open"},
        {"TARNWICK_READY_FD", "0"},
        {"TARNWICK_SCANNER_HELPER", "{}/bin/scanner"},
        {"TARNWICK_SHELL", "headless"},
        {"TARNWICK_STORAGE_BASE", "file://{}/storage"},
        {"TARNWICK_UI_DIR", "{}/ui"},
        {"TARNWICK_UNCRAFTABLE_FILE", "{}/uncraftable"},
        {"TARNWICK_UPDATE_ALLOW_MANIFEST_URL", "1"},
        {"TARNWICK_UPDATE_PUBLIC_KEY", "{}/key"},
    };
    std::vector<std::pair<std::string, std::string>> settings;
    for (auto [name, value] : table) {
        for (size_t at; (at = value.find("{}")) != std::string::npos;) value.replace(at, 2, folder.string());
        settings.emplace_back(name, value);
    }
    return settings;
}

// Traced while it runs, root's step, handed by a tool that passes the
// environment on a broad table of settings that the program's libraries
// read, all naming things in a folder of the player's (a PATH with their own
// gzip, xz and zstd among them): root opens nothing there and starts no
// program but itself again.
TEST_F(Installer, ATracedRootStepOpensNothingOfThePlayersAndRunsOnlyItself) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    ChildCommand probe;
    probe.program = "strace";
    probe.lookup = ProgramLookup::SearchPath;
    probe.search_path = std::string(kSystemSearchPath);
    probe.args = {"-o", "/dev/null", "true"};
    probe.standard_error = ChildStream::Pipe;
    const ChildRun probed = run_child(probe);
    ASSERT_FALSE(probed.error) << "strace is missing; scripts/setup.sh installs it";
    if (probed.exit_code != 0) GTEST_SKIP() << "strace cannot trace here: " << probed.standard_error;

    use_elevation_stand_in({{"keep-environment", "1"}});
    const std::string image = new_bundle_image();
    const std::string signature = verified_download(image)->signature;
    become_player_of_root_bundle(false);
    const auto mine = root / "players-settings";
    std::filesystem::create_directories(mine / "bin");
    for (const char* tool : {"gzip", "xz", "zstd", "sh"}) {
        testing::write_text(mine / "bin" / tool, "#!/bin/sh\ntouch '" + (mine / "ran").string() + "'\n");
        std::filesystem::permissions(mine / "bin" / tool, std::filesystem::perms(0755));
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mine))
        ASSERT_EQ(::lchown(entry.path().c_str(), player, player), 0);
    ASSERT_EQ(::chown(mine.c_str(), player, player), 0);

    const auto trace = root / "trace";
    const std::string id = std::to_string(player);
    ChildCommand traced;
    traced.program = "strace";
    traced.lookup = ProgramLookup::SearchPath;
    traced.search_path = std::string(kSystemSearchPath);
    traced.args = {"-f",
                   "-qq",
                   "-s",
                   "4096",
                   "-e",
                   "trace=%file,%process",
                   "-o",
                   trace.string(),
                   "--",
                   "/usr/bin/setpriv",
                   "--reuid=" + id,
                   "--regid=" + id,
                   "--clear-groups",
                   "--",
                   "/usr/bin/env",
                   "-i"};
    for (const auto& [name, value] : settings_naming_folder(mine)) traced.args.push_back(name + "=" + value);
    traced.args.push_back(*settings.elevate_tool);
    for (const std::string& arg :
         install_mode_command(*settings.elevate_tool, installed_executable, image, signature, "").args)
        traced.args.push_back(arg);
    traced.standard_output = ChildStream::Pipe;
    traced.standard_error = ChildStream::Pipe;
    traced.own_process_group = true;
    traced.timeout = kRunLimit;
    const ChildRun run = run_child(traced);
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    EXPECT_TRUE(new_bundle_in_place());
    EXPECT_FALSE(std::filesystem::exists(mine / "ran"));

    // What root's step did: everything traced from the tool's start of the
    // installed program on.
    const std::string text = testing::read_text(trace);
    const size_t started = text.find("execve(\"" + installed_executable.string() + "\"");
    ASSERT_NE(started, std::string::npos) << text;
    std::vector<std::string> touched_mine;
    std::vector<std::string> programs;
    for (size_t at = text.find('\n', started) + 1, end; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1) {
        const std::string line = text.substr(at, end - at);
        if (line.find(mine.string()) != std::string::npos) touched_mine.push_back(line);
        for (const std::string call : {"execve(\"", "execveat("}) {
            const size_t found = line.find(call);
            if (found == std::string::npos) continue;
            const size_t from = line.find('"', found) + 1;
            programs.push_back(line.substr(from, line.find('"', from) - from));
        }
    }
    EXPECT_EQ(touched_mine, std::vector<std::string>{});
    EXPECT_EQ(programs, std::vector<std::string>{"/proc/self/exe"});
}

// When the install mode cannot start itself again without its environment,
// it refuses at once, before the code of any library has run with that
// environment: here a filter makes every execve fail, and the TLS library's
// debug setting, which would print as it is loaded, prints nothing.
TEST_F(Installer, AnInstallModeThatCannotLeaveItsEnvironmentRefusesBeforeAnyLibraryRuns) {
    const std::string program = installed_executable.string();
    const std::string flag(kInstallModeFlag);
    const std::string signature = key.sign("an archive");
    std::string archive = (downloads / "image.tar.gz").string();
    std::string debug = "GNUTLS_DEBUG_LEVEL=2";
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()), archive.data(),
                          const_cast<char*>(signature.c_str()), nullptr};
    char* const envp[] = {debug.data(), nullptr};
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog no_execve{static_cast<unsigned short>(std::size(filter)), filter};
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        // The first start goes through execveat, which the filter lets by.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &no_execve) == 0)
            ::syscall(SYS_execveat, AT_FDCWD, argv[0], argv, envp, 0);
        ::_exit(127);
    }
    ::close(output[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kInstallModeRefused) << status;
    EXPECT_EQ(said, "安装模式拒绝运行: 无法以空环境重新启动: Operation not permitted\n");
    EXPECT_TRUE(old_bundle_in_place());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// An archive of exactly the largest size taken, sparse so that it costs the
// player nothing on disk: root's step copies it keeping its holes, so the
// folder it protects never holds more than the player's file takes, while
// the step runs or after. (Its signature does not match: nothing installs.)
TEST_F(Installer, ASparseArchiveTakesNoMoreRoomBesideTheBundleThanThePlayersFile) {
    if (!running_as_root()) GTEST_SKIP() << kNeedsRights;
    use_elevation_stand_in();
    const auto sparse = downloads / "sparse.tar.gz";
    testing::write_text(sparse, testing::make_archive(testing::bundle_entries(
                                    "Tarnwick.app", kIdentifier, "tarnwick", kNewProgram, kNewVersion)));
    ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(kMaxImageBytes)), 0);
    const std::string signature = key.sign("an archive");
    become_player_of_root_bundle(false);
    struct stat players {};
    ASSERT_EQ(::stat(sparse.c_str(), &players), 0);

    // The blocks that the files beside the installed bundle take.
    auto blocks_beside = [&] {
        blkcnt_t total = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(install_dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path() == target) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_blocks;
        }
        return total;
    };
    std::atomic<bool> done{false};
    std::atomic<blkcnt_t> most{0};
    std::thread watcher([&] {
        while (!done) {
            most = std::max(most.load(), blocks_beside());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string said = root_step_as_player(sparse, signature);
    done = true;
    watcher.join();
    EXPECT_TRUE(
        said.starts_with(std::to_string(kInstallModeFailed) + " " + std::string(kSignatureRefusedText)))
        << said;
    EXPECT_LE(most.load(), players.st_blocks) << "blocks of 512 bytes beside the bundle, at most";
    EXPECT_EQ(blocks_beside(), 0);
    EXPECT_TRUE(old_bundle_in_place());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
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
