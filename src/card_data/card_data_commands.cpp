/*
 * Thin adapters that fit the command table's signatures and forward to the card data status and
 * sync functions; the request itself is never read.
 */
#include "card_data/card_data_commands.hpp"

#include "card_data/sync.hpp"

namespace tarnwick::card_data {

Result<shell::Json> get_card_data_status_command(const shell::CommandRequest&) {
    return get_card_data_status();
}

Result<shell::Json> sync_card_data_command(const shell::CommandRequest&, const shell::AppHandle& app,
                                           bool force) {
    return sync_card_data(app, force);
}

}  // namespace tarnwick::card_data
