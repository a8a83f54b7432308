// The card-image commands as the command table calls them: the request's
// arguments go to the cache's work in commands.hpp, and its callbacks answer
// the request (and feed the page's channel) from whichever thread finishes.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tarnwick::image_cache {

// Answers the image source, or "Card image not found for {card_id}".
void get_card_image_command(const shell::CommandRequest& request, std::string card_id, std::string resolution,
                            std::string lang);
// Sends [card id, source] on the channel for each image as it is ready, then
// answers the object of all of them.
void preload_card_images_command(const shell::CommandRequest& request, std::vector<std::string> card_ids,
                                 std::string resolution, std::string lang, shell::Channel on_image);

}  // namespace tarnwick::image_cache
