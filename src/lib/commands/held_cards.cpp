/*
 * Keeps the most recently used card lists, up to kHeldCardLists of them, under keys the page
 * chooses. A call can then send a list once with a key, and later calls need only send the key.
 * When a request carries the key argument, the list it carries is held and returned; otherwise the
 * list held under that key is returned. A request without the key argument is decoded as a plain
 * argument. Lists are shared as const vectors so a held list can be handed out while it stays
 * held, and all access goes through one mutex.
 */
#include "lib/commands/held_cards.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace tarnwick::commands {
namespace {

struct HeldList {
    std::string key;
    HeldCards cards;
};

// Most recently sent or used first. Requests are read off the main thread,
// so the lists are guarded.
struct Held {
    std::mutex lock;
    std::deque<HeldList> lists;
};

Held& held() {
    // A function-local static is initialised once, and C++ makes that first initialisation
    // thread-safe.
    static Held instance;
    return instance;
}

void hold(std::string key, HeldCards cards) {
    Held& h = held();
    std::lock_guard guard(h.lock);
    // Dropping any earlier entry for the key keeps each key in the deque at most once.
    std::erase_if(h.lists, [&key](const HeldList& list) { return list.key == key; });
    h.lists.push_front(HeldList{std::move(key), std::move(cards)});
    while (h.lists.size() > kHeldCardLists) h.lists.pop_back();
}

HeldCards find_held(std::string_view key) {
    Held& h = held();
    std::lock_guard guard(h.lock);
    auto found =
        std::find_if(h.lists.begin(), h.lists.end(), [key](const HeldList& list) { return list.key == key; });
    if (found == h.lists.end()) return nullptr;
    // A lookup moves the list to the front, so reading counts as use for eviction; a key that is
    // not held yields a null pointer.
    HeldList list = std::move(*found);
    h.lists.erase(found);
    h.lists.push_front(std::move(list));
    return h.lists.front().cards;
}

bool is_null(const Argument& argument) {
    if (argument.value != nullptr) return argument.value->is_null();
    // A text-only argument counts as null only when its text is exactly "null".
    return argument.text != nullptr && *argument.text == "null";
}

using Cards = std::vector<collection::Card>;

HeldCards shared(Cards cards) { return std::make_shared<const Cards>(std::move(cards)); }

// A call that names its list: the list it carries, held under the key, or
// the list held under the key; none when it carries none and none is held.
Result<HeldCards> keyed_list(const shell::CommandRequest& request, std::string_view name,
                             const Argument& cards) {
    // The carried cards are decoded before the key, so a bad card list is reported before a bad
    // key.
    if (!cards.absent() && !is_null(cards)) {
        auto decoded = decode_argument<Cards>(cards);
        if (!decoded.ok()) return invalid_args(name, request.name, decoded.error());
        // names_its_list showed the key is present, but it can still fail here if its value is not
        // a string.
        const std::string key = TRY(decode_param(request, Required<std::string>{kCardsKeyArgument}));
        HeldCards list = shared(std::move(decoded).value());
        hold(key, list);
        return list;
    }
    const std::string key = TRY(decode_param(request, Required<std::string>{kCardsKeyArgument}));
    if (HeldCards list = find_held(key)) return list;
    // With nothing carried and nothing held, the error names the card list's key, not the key
    // argument.
    return invalid_args(name, request.name, missing_required_key(request.name, name).message);
}

bool names_its_list(const shell::CommandRequest& request) {
    auto key = lookup_key(request, kCardsKeyArgument);
    // A bytes payload makes lookup fail, so such a request takes the plain path, which reports the
    // bytes-payload error.
    return key.ok() && !key->absent();
}

}  // namespace

Result<HeldCards> decode_param(const shell::CommandRequest& request, const HeldCardsParam& param) {
    // Without a key the list is read as any other argument.
    if (!names_its_list(request)) return shared(TRY(decode_param(request, Required<Cards>{param.key})));
    const Argument cards = TRY(lookup_key(request, param.key));
    return keyed_list(request, param.key, cards);
}

Result<std::optional<Cards>> decode_param(const shell::CommandRequest& request,
                                          const SomeHeldCardsParam& param) {
    if (!names_its_list(request)) return decode_param(request, Optional<Cards>{param.key});
    const Argument cards = TRY(lookup_key(request, param.key));
    HeldCards list = TRY(keyed_list(request, param.key, cards));
    // The held vector is copied into the optional, so the caller can change its copy without
    // touching the held list.
    return std::optional<Cards>(*list);
}

// Empties every held list under the lock.
void forget_held_cards_for_test() {
    Held& h = held();
    std::lock_guard guard(h.lock);
    h.lists.clear();
}

}  // namespace tarnwick::commands
