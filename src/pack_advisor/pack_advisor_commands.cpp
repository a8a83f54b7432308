/*
 * Forwards the optional card list to get_pack_advisor_data and always succeeds with its reply. The
 * request is unused.
 */
#include "pack_advisor/pack_advisor_commands.hpp"

#include "pack_advisor/pack_advisor.hpp"

namespace tarnwick::pack_advisor {

Result<shell::Json> get_pack_advisor_data_command(const shell::CommandRequest&,
                                                  std::optional<std::vector<collection::Card>> cards) {
    return get_pack_advisor_data(std::move(cards));
}

}  // namespace tarnwick::pack_advisor
