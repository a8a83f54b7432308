// The whole update as a player's installed program goes through it: the
// bundle laid out by the install step, started on its headless backend,
// checks, downloads, verifies and installs a newer bundle served on loopback,
// and ends by starting that bundle's executable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "shell/child_process.hpp"
#include "updater/install_mode.hpp"
#include "updater/manifest.hpp"
#include "updater/update_fixtures.hpp"

namespace tarnwick::updater {
namespace {

using testing::Child;
using testing::SigningKey;
using testing::TempDir;
using testing::UpdateServer;
using Json = nlohmann::ordered_json;

constexpr auto kCommandTimeout = std::chrono::seconds(60);

int run_shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Lays out an installed bundle, with the release key in its key file, serves
// a newer one on loopback and drives the program through the update to the
// start of the new version. With rights, the program runs as a player of no
// account: without `elevated` the bundle and its folder are the player's;
// with it they are root's, and the elevation tool's stand-in is installed
// set-user-id root. With `attackers_key`, the player's environment names the
// key of an attacker, who signed the bundle served: the program downloads it
// as the setting allows, and the installation is refused without asking for
// rights. With `players_libraries`, the player's environment names a library
// of the test's for the crypto library to load and the stand-in passes on
// the environment it is handed: root's step loads nothing of it, and the
// program hands the tool its own PATH alone.
void update_through_the_program(bool elevated, bool attackers_key = false, bool players_libraries = false) {
    TempDir temp;
    const uid_t player = ::geteuid() == 0 ? testing::unused_uid() : ::geteuid();
    std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
    const auto applications = temp.path() / "Applications";
    const auto bundle = applications / "Tarnwick.app";
    ASSERT_EQ(run_shell("cmake --install " + quoted(TARNWICK_BUILD_DIR) + " --prefix " +
                        quoted(applications) + " --component bundle > /dev/null"),
              0);
    ASSERT_TRUE(std::filesystem::exists(bundle / "Contents/MacOS/tarnwick"));
    ASSERT_TRUE(std::filesystem::exists(bundle / "Contents/Info.plist"));
    const SigningKey release_key;
    const SigningKey attacker;
    const SigningKey& signer = attackers_key ? attacker : release_key;
    std::filesystem::create_directories((bundle / kBundleKeyFile).parent_path());
    testing::write_text(bundle / kBundleKeyFile, release_key.public_key() + "\n");
    struct stat installed {};
    ASSERT_EQ(::stat((bundle / "Contents/MacOS/tarnwick").c_str(), &installed), 0);
    if (!elevated) {
        ASSERT_EQ(::chown(applications.c_str(), player, player), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(applications))
            ASSERT_EQ(::lchown(entry.path().c_str(), player, player), 0);
    }

    // The player's own folders.
    const auto home = temp.path() / "home";
    const auto tmp = temp.path() / "tmp";
    const auto mine = temp.path() / "mine";
    for (const auto& folder : {home, tmp, mine}) {
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), player, player), 0);
    }

    // The newer bundle: the installed one with its executable replaced by a
    // stand-in that records that it ran, and a newer version.
    const auto staging = temp.path() / "release";
    const auto marker = mine / "new-version-ran.txt";
    std::filesystem::create_directories(staging);
    std::filesystem::copy(bundle, staging / "Tarnwick.app", std::filesystem::copy_options::recursive);
    const auto stand_in = staging / "Tarnwick.app/Contents/MacOS/tarnwick";
    std::filesystem::remove(stand_in);
    testing::write_text(stand_in, "#!/bin/sh\necho \"started as $0 by $(id -u)\" > " + quoted(marker) + "\n");
    std::filesystem::permissions(stand_in, std::filesystem::perms(0755));
    testing::write_text(staging / "Tarnwick.app/Contents/Info.plist",
                        testing::info_plist("com.tarnwick.app", "tarnwick", "0.3.0"));
    const auto image_path = temp.path() / "Tarnwick_0.3.0.tar.gz";
    ASSERT_EQ(run_shell("tar -C " + quoted(staging) + " -czf " + quoted(image_path) + " Tarnwick.app"), 0);
    const std::string image = testing::read_text(image_path);

    UpdateServer server;
    server.serve("/downloads/Tarnwick_0.3.0.tar.gz", {200, image});
    Json entry{{"signature", signer.sign(image)}, {"url", server.url("/downloads/Tarnwick_0.3.0.tar.gz")}};
    server.serve(
        "/tarnwick/latest.json",
        {200, Json{{"version", "0.3.0"}, {"notes", "n"}, {"platforms", {{platform_key(), entry}}}}.dump()});

    auto options = testing::headless_options(home);
    options.env["TARNWICK_STORAGE_BASE"] = server.base();
    options.env["TARNWICK_UPDATE_PUBLIC_KEY"] = signer.public_key();
    const auto asked = temp.path() / "rights-asked";
    options.env["TMPDIR"] = tmp.string();
    std::string program = (bundle / "Contents/MacOS/tarnwick").string();
    const auto handed = temp.path() / "environment-handed";
    std::map<std::string, std::string> tool_settings{{"args", asked.string()}};
    std::optional<testing::MarkingLibrary> library;
    if (players_libraries) {
        library.emplace(temp.path() / "library", TARNWICK_MARK_LIBRARY);
        for (const auto& [name, value] : library->crypto_environment()) options.env[name] = value;
        tool_settings["keep-environment"] = "1";
        tool_settings["environment"] = handed.string();
    }
    if (elevated)
        options.env["TARNWICK_ELEVATE_TOOL"] =
            testing::install_elevation_stand_in(temp.path() / "elevation", TARNWICK_ELEVATE_STAND_IN,
                                                tool_settings)
                .string();
    if (player != ::geteuid()) {
        // The player starts the installed program.
        const auto as_player = temp.path() / "as-player";
        const std::string id = std::to_string(player);
        testing::write_text(as_player, "#!/bin/sh\nexec setpriv --reuid=" + id + " --regid=" + id +
                                           " --clear-groups " + quoted(std::filesystem::path(program)) +
                                           "\n");
        std::filesystem::permissions(as_player, std::filesystem::perms(0755));
        program = as_player.string();
    }
    Child running(program, options);
    ASSERT_TRUE(running.wait_for([](const Json& line) { return line.contains("ready"); }, kCommandTimeout))
        << running.stderr_text();

    running.send_line(R"({"id":1,"cmd":"check_app_update"})");
    auto checked = running.wait_for(testing::answer_to(1), kCommandTimeout);
    ASSERT_TRUE(checked && checked->contains("ok")) << (checked ? checked->dump() : running.stderr_text());
    EXPECT_EQ((*checked)["ok"]["has_update"], true);
    EXPECT_EQ((*checked)["ok"]["current_version"], "0.2.72");

    running.send_line(Json{{"id", 2},
                           {"cmd", "download_app_update"},
                           {"args",
                            {{"downloadUrl", (*checked)["ok"]["download_url"]},
                             {"version", (*checked)["ok"]["latest_version"]}}}}
                          .dump());
    std::vector<Json> progress;
    auto downloaded = running.wait_for(
        [&](const Json& line) {
            if (line.value("event", "") == "update-download-progress") progress.push_back(line["payload"]);
            return line.contains("id") && line["id"] == 2;
        },
        kCommandTimeout);
    ASSERT_TRUE(downloaded && downloaded->contains("ok"))
        << (downloaded ? downloaded->dump() : running.stderr_text());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["percent"], 100.0);
    EXPECT_EQ(progress.back()["downloaded_bytes"], image.size());

    running.send_line(
        Json{{"id", 3}, {"cmd", "install_and_restart"}, {"args", {{"installerPath", (*downloaded)["ok"]}}}}
            .dump());
    if (attackers_key) {
        auto refused = running.wait_for(testing::answer_to(3), kCommandTimeout);
        ASSERT_TRUE(refused && refused->contains("error"))
            << (refused ? refused->dump() : running.stderr_text());
        EXPECT_EQ(
            (*refused)["error"],
            "无法授权安装更新: 更新文件签名校验失败，已拒绝安装: the signature does not match the image");
        EXPECT_FALSE(std::filesystem::exists(asked)) << "rights were asked for";
        EXPECT_FALSE(std::filesystem::exists(marker));
        struct stat now {};
        ASSERT_EQ(::stat((bundle / "Contents/MacOS/tarnwick").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, installed.st_ino);
        return;
    }
    auto status = running.wait_exit(kCommandTimeout);
    ASSERT_EQ(status, 0) << running.stderr_text();
    if (library) {
        EXPECT_EQ(library->root_marks(), "");
        EXPECT_EQ(testing::stand_in_records(handed),
                  (std::vector<std::vector<std::string>>{{"PATH=/usr/bin:/bin"}}));
    }
    EXPECT_EQ(testing::read_text(marker), "started as " + (bundle / "Contents/MacOS/tarnwick").string() +
                                              " by " + std::to_string(player) + "\n");
    EXPECT_EQ(testing::read_text(bundle / "Contents/MacOS/tarnwick"), testing::read_text(stand_in));
    std::vector<std::string> beside;
    for (const auto& item : std::filesystem::directory_iterator(applications))
        beside.push_back(item.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Tarnwick.app"});
    // The installed files are the folder owner's, as before.
    struct stat info {};
    ASSERT_EQ(::stat((bundle / "Contents/MacOS/tarnwick").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, elevated ? 0 : player);
}

TEST(UpdateProgram, AnInstalledProgramUpdatesItselfAndStartsTheNewVersion) {
    update_through_the_program(false);
}

TEST(UpdateProgram, AProgramThePlayerMayNotReplaceUpdatesThroughItsInstallMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the elevation stand-in set-user-id root";
    update_through_the_program(true);
}

TEST(UpdateProgram, LibrariesThePlayersEnvironmentNamesAreNotLoadedWithRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the elevation stand-in set-user-id root";
    update_through_the_program(true, false, true);
}

TEST(UpdateProgram, AKeyFromThePlayersEnvironmentGetsNoUpdateInstalledWithRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the elevation stand-in set-user-id root";
    update_through_the_program(true, true);
}

}  // namespace
}  // namespace tarnwick::updater
