// Process entry: the program takes no command-line options, but for the
// install mode that the elevated step of an update runs it in.
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "lib/app.hpp"
#include "lib/config.hpp"
#include "updater/install_mode.hpp"

int main(int argc, char** argv) {
    // The install mode starts nothing of the program's: no thread, no helper.
    // It runs with administrator rights, so the first thing it does is to
    // leave the environment it was started with.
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
