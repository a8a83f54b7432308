// Process entry: the program takes no command-line options, but for the
// install mode that the elevated step of an update runs it in.
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/config.hpp"
#include "updater/install_mode.hpp"

int main(int argc, char** argv) {
    // The install mode starts nothing of the program's: no thread, no helper.
    if (argc > 1 && argv[1] == tarnwick::updater::kInstallModeFlag) {
        tarnwick::reopen_closed_standard_streams();
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        return tarnwick::updater::run_install_mode(args, tarnwick::kAppIdentifier);
    }
    tarnwick::prepare_process();
    tarnwick::run_app();
}
