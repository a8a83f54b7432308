// Process entry: the program takes no command-line options, but for the
// install mode that the elevated step of an update runs it in.
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "lib/app.hpp"
#include "lib/config.hpp"
#include "updater/install_mode.hpp"

namespace {

// Runs before the constructor of any library: the install mode leaves the
// environment it was started with before any code but the loader's has seen
// it. Only the executable's own list is honoured, so the entry lives here.
[[gnu::used, gnu::section(".preinit_array")]] void (*install_mode_hook)(int, char**, char**) =
    &tarnwick::updater::restart_install_mode_without_environment;

}  // namespace

int main(int argc, char** argv) {
    // The install mode starts nothing of the program's: no thread, no helper.
    // It runs with administrator rights; the hook above has already emptied
    // its environment, which enter_install_mode makes sure of.
    if (argc > 1 && argv[1] == tarnwick::updater::kInstallModeFlag) {
        auto entered = tarnwick::updater::enter_install_mode(argv);
        tarnwick::reopen_closed_standard_streams();
        if (!entered.ok()) {
            tarnwick::console_err(entered.error());
            return tarnwick::updater::kInstallModeRefused;
        }
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        return tarnwick::updater::run_install_mode(args, tarnwick::kAppIdentifier);
    }
    tarnwick::prepare_process();
    tarnwick::run_app();
}
