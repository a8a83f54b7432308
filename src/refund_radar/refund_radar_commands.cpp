/*
 * Command wrappers that forward to the refund radar functions; the request argument is unused.
 */
#include "refund_radar/refund_radar_commands.hpp"

#include "base/service_addresses.hpp"
#include "refund_radar/radar.hpp"

namespace tarnwick::refund_radar {

Result<shell::Json> get_nerf_radar_data_command(const shell::CommandRequest&,
                                                std::optional<std::vector<collection::Card>> cards) {
    return get_nerf_radar_data(std::move(cards));
}

Result<shell::Json> sync_nerf_radar_data_command(const shell::CommandRequest&, const shell::AppHandle& app) {
    // The refund list is fetched from the object storage base of the configured service addresses.
    return sync_nerf_radar_data(app, service_addresses().object_storage_base);
}

Result<shell::Json> locate_refund_in_hearthstone_command(const shell::CommandRequest&,
                                                         const shell::AppHandle& app,
                                                         const std::optional<std::string>& lang) {
    return locate_refund_in_hearthstone(app, lang);
}

}  // namespace tarnwick::refund_radar
