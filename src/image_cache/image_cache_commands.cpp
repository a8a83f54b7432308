/*
 * Adapts the shell's command requests to the callback-based cache commands. Each call builds a
 * fresh ImageClient pointing at the configured card-art address. The request's reply is copied
 * into the callbacks, so the request can be answered from whichever thread finishes the fetch.
 */
#include "image_cache/image_cache_commands.hpp"

#include <memory>
#include <utility>

#include "base/service_addresses.hpp"
#include "image_cache/commands.hpp"

namespace tarnwick::image_cache {
namespace {

std::shared_ptr<const ImageClient> image_client() {
    auto client = std::make_shared<ImageClient>();
    // All other ImageClient settings keep their defaults: the image user agent, the 10-second
    // time-out and the 8 MiB body cap.
    client->render_base = service_addresses().card_art_base;
    return client;
}

}  // namespace

void get_card_image_command(const shell::CommandRequest& request, std::string card_id, std::string resolution,
                            std::string lang) {
    get_card_image(image_client(), std::move(card_id), std::move(resolution), std::move(lang),
                   [reply = request.reply](Result<std::string> source) {
                       if (!source.ok()) {
                           reply.reject(source.error());
                           return;
                       }
                       // The source is either a cached file's path or a PNG data address; both go
                       // back as a JSON string.
                       reply.resolve(shell::Json(std::move(source).value()));
                   });
}

void preload_card_images_command(const shell::CommandRequest& request, std::vector<std::string> card_ids,
                                 std::string resolution, std::string lang, shell::Channel on_image) {
    preload_card_images(
        image_client(), std::move(card_ids), std::move(resolution), std::move(lang),
        [on_image](const std::string& card_id, const std::string& source) {
            // A page that went away cannot take the message; the answer still comes.
            (void)shell::channel_send(on_image, shell::Json::array({card_id, source}));
        },
        [reply = request.reply](shell::Json found) { reply.resolve(std::move(found)); });
}

}  // namespace tarnwick::image_cache
