/*
 * Thin adapters that let the command table read and set the usage switch and record the
 * pack-advice event; each ignores the request, and those with nothing to return answer JSON null.
 */
#include "client_events/client_events_commands.hpp"

#include "client_events/usage.hpp"

namespace tarnwick::client_events {

Result<shell::Json> get_client_events_enabled_command(const shell::CommandRequest&) {
    return shell::Json(get_client_events_enabled());
}

Result<shell::Json> set_client_events_enabled_command(const shell::CommandRequest&, bool enabled) {
    TRY(set_client_events_enabled(enabled));
    return shell::Json(nullptr);
}

Result<shell::Json> record_pack_advice_view_command(const shell::CommandRequest&) {
    record_pack_advice_view();
    return shell::Json(nullptr);
}

}  // namespace tarnwick::client_events
