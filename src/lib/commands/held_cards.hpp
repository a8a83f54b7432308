// A page's card list held across its calls. A whole collection is about
// 8,000 cards, 2 MB of text that the window takes in on its main thread with
// every call that carries it. A page that names its list with `cardsKey`
// sends the list once; a later call with the same key and no `cards` takes
// the list held under that key. A key the core does not hold (another
// window's list pushed it out, or the program started anew) answers the
// text of a missing `cards`, and the page sends the list again. Calls
// without `cardsKey` read `cards` exactly as before.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"
#include "lib/commands/args.hpp"

namespace tarnwick::commands {

using HeldCards = std::shared_ptr<const std::vector<collection::Card>>;

// The few lists held at once: one per window that shows a collection, with
// room for a list that is replacing another.
inline constexpr size_t kHeldCardLists = 4;

// `cards` with its key `cardsKey`: a call must carry the list or name one
// held.
struct HeldCardsParam {
    using Value = HeldCards;
    std::string_view key;
};

// The same for a list that may be left out: absent when neither is given.
// The handler gets a list of its own, copied here, while the request is
// read, rather than on the thread that runs the command.
struct SomeHeldCardsParam {
    using Value = std::optional<std::vector<collection::Card>>;
    std::string_view key;
};

inline constexpr std::string_view kCardsKeyArgument = "cardsKey";

Result<HeldCards> decode_param(const shell::CommandRequest& request, const HeldCardsParam& param);
Result<std::optional<std::vector<collection::Card>>> decode_param(const shell::CommandRequest& request,
                                                                  const SomeHeldCardsParam& param);

// Tests: forget every held list.
void forget_held_cards_for_test();

}  // namespace tarnwick::commands
