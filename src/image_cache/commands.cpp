/*
 * Runs the two image commands on top of fetch_card_image. A single request only turns a missing
 * image into an error text. A preload keeps its Preload record alive through the shared pointer
 * that each fetch callback holds. pump() starts fetches until kPreloadFetchesAtOnce are running.
 * Each finished fetch goes through on_fetched(), which records the source, sends the per-image
 * message, counts itself, and then either answers or pumps again.
 */
#include "image_cache/commands.hpp"

#include <mutex>
#include <utility>

namespace tarnwick::image_cache {
namespace {

// One preload call. Fetches that finish at once (cache hits, refused ids)
// report back while pump() is still starting others; the `pumping` flag turns
// that into another turn of the running loop instead of a deeper call, so a
// long list of cached ids never grows the stack.
struct Preload {
    std::shared_ptr<const ImageClient> client;
    std::vector<std::string> card_ids;
    std::string resolution;
    std::string locale;
    ImageReady on_image;
    std::function<void(nlohmann::ordered_json)> answer;

    std::mutex mutex;
    size_t next = 0;
    size_t running = 0;
    size_t finished = 0;
    bool pumping = false;
    bool pump_again = false;
    nlohmann::ordered_json found = nlohmann::ordered_json::object();
};

void pump(const std::shared_ptr<Preload>& preload);

void on_fetched(const std::shared_ptr<Preload>& preload, const std::string& card_id,
                const std::optional<std::string>& source) {
    {
        std::lock_guard lock(preload->mutex);
        --preload->running;
        // Because the write happens under the lock, a repeated id keeps the source of whichever
        // fetch reaches this point last.
        if (source) preload->found[card_id] = *source;
    }
    // The message goes out before this fetch counts as finished, so the
    // answer always follows every message.
    if (source) preload->on_image(card_id, *source);
    bool all_done = false;
    nlohmann::ordered_json found;
    {
        std::lock_guard lock(preload->mutex);
        // Exactly one call sees finished reach the list size, so answer runs once. An empty list
        // never gets here, which is why preload_card_images answers it itself.
        all_done = ++preload->finished == preload->card_ids.size();
        if (all_done) found = std::move(preload->found);
    }
    if (all_done) {
        preload->answer(std::move(found));
        return;
    }
    pump(preload);
}

void pump(const std::shared_ptr<Preload>& preload) {
    std::unique_lock lock(preload->mutex);
    if (preload->pumping) {
        preload->pump_again = true;
        return;
    }
    preload->pumping = true;
    do {
        preload->pump_again = false;
        while (preload->running < kPreloadFetchesAtOnce && preload->next < preload->card_ids.size()) {
            std::string card_id = preload->card_ids[preload->next++];
            ++preload->running;
            // The lock is dropped around the fetch because a cache hit or a refused id calls
            // on_fetched on this same thread, and on_fetched locks this mutex.
            lock.unlock();
            fetch_card_image(preload->client, card_id, preload->resolution, preload->locale,
                             [preload, card_id](std::optional<std::string> source) {
                                 on_fetched(preload, card_id, source);
                             });
            lock.lock();
        }
    } while (preload->pump_again);
    preload->pumping = false;
}

}  // namespace

void get_card_image(std::shared_ptr<const ImageClient> client, std::string card_id, std::string resolution,
                    std::string locale, std::function<void(Result<std::string>)> answer) {
    // Copied before card_id is moved into the fetch, so the error text can still name it.
    std::string requested = card_id;
    fetch_card_image(
        std::move(client), std::move(card_id), std::move(resolution), std::move(locale),
        [requested = std::move(requested), answer = std::move(answer)](std::optional<std::string> source) {
            if (source)
                answer(std::move(*source));
            else
                answer(make_error("Card image not found for " + requested));
        });
}

void preload_card_images(std::shared_ptr<const ImageClient> client, std::vector<std::string> card_ids,
                         std::string resolution, std::string locale, ImageReady on_image,
                         std::function<void(nlohmann::ordered_json)> answer) {
    // With no ids, no fetch would ever finish and on_fetched could never answer, so the empty
    // object goes back at once.
    if (card_ids.empty()) {
        answer(nlohmann::ordered_json::object());
        return;
    }
    auto preload = std::make_shared<Preload>();
    preload->client = std::move(client);
    preload->card_ids = std::move(card_ids);
    preload->resolution = std::move(resolution);
    preload->locale = std::move(locale);
    preload->on_image = std::move(on_image);
    preload->answer = std::move(answer);
    pump(preload);
}

}  // namespace tarnwick::image_cache
