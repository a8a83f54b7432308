#include "lib/dispatcher.hpp"

#include "lib/tray.hpp"

namespace tarnwick {

// The full command table comes with the dispatcher; until then the two
// commands the shell needs to prove the bridge.
bool dispatch_command(shell::CommandRequest& request) {
    if (request.name == "get_app_version") {
        request.reply.resolve("0.2.72");
        return true;
    }
    if (request.name == "exit_app") {
        exit_app(request.app, request.reply);
        return true;
    }
    return false;
}

}  // namespace tarnwick
