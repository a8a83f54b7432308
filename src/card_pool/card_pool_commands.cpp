/*
 * Runs a get_card_pool request on the task pool and answers through the request's reply handle,
 * either with the pool as JSON or with a rejection message.
 */
#include "card_pool/card_pool_commands.hpp"

#include <exception>
#include <utility>

#include "base/runtime.hpp"
#include "card_pool/pool_response.hpp"
#include "card_pool/resolve.hpp"

namespace tarnwick::card_pool {

void get_card_pool_command(const shell::CommandRequest& request, std::string card_id, std::string format,
                           std::optional<std::vector<std::string>> deck_cards,
                           std::optional<SummonPoolContext> context) {
    // The task captures only the reply and the moved arguments, not the request reference.
    runtime::spawn([reply = request.reply, card_id = std::move(card_id), format = std::move(format),
                    deck_cards = std::move(deck_cards), context = std::move(context)]() mutable {
        try {
            auto pool = get_card_pool(std::move(card_id), std::move(format), std::move(deck_cards),
                                      std::move(context));
            reply.resolve(card_pool_response_json(pool));
        } catch (const std::exception& e) {
            // Any std::exception thrown by resolution or by serialisation becomes a rejection
            // prefixed with the command's name.
            reply.reject(std::string("command get_card_pool failed: ") + e.what());
        }
    });
}

}  // namespace tarnwick::card_pool
