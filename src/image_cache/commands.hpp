// The two commands of the card-image cache: one image, or many delivered one
// by one as each is ready. Both answer through callbacks, from whichever
// thread finishes the work, so no thread waits for a download.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "image_cache/fetch.hpp"

namespace tarnwick::image_cache {

// How many fetches one preload keeps in progress at a time.
inline constexpr size_t kPreloadFetchesAtOnce = 8;

// The image source, or "Card image not found for {card_id}".
void get_card_image(std::shared_ptr<const ImageClient> client, std::string card_id, std::string resolution,
                    std::string locale, std::function<void(Result<std::string>)> answer);

// Fetches every id (duplicates included) in list order of starting. Each
// image found goes to `on_image` as soon as it is ready; `answer` comes after
// the last of them with an object of card id -> source, where a repeated id
// keeps the source of the fetch that finished last. Ids without an image are
// left out.
using ImageReady = std::function<void(const std::string& card_id, const std::string& source)>;
void preload_card_images(std::shared_ptr<const ImageClient> client, std::vector<std::string> card_ids,
                         std::string resolution, std::string locale, ImageReady on_image,
                         std::function<void(nlohmann::ordered_json)> answer);

}  // namespace tarnwick::image_cache
