/*
 * Keeps one process-wide selected-deck state that observations overwrite and readers copy.
 * update_selected_deck builds a state from the scene, focus, format and active deck. It stores
 * that state with a time stamp under the slot's lock and emits its JSON only when it differs from
 * what was stored. Readers go through fresh_selected_deck_state_at, which answers the empty state
 * when no update has run yet or the last one is too old. get_selected_deck_state serializes that
 * reading with the same writer the event uses.
 */
#include "tracker/decks/selected_deck.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "shell/event_names.hpp"
#include "tracker/decks/deck_cards.hpp"
#include "tracker/snapshot/format.hpp"

namespace tarnwick::tracker {
namespace {

// The boundary is inclusive: a state updated exactly 3 s ago is still returned, and one 3.001 s
// old reads as empty.
constexpr auto kFreshFor = std::chrono::seconds(3);
// The scenes in which the helper reports a selected deck: the deck picker
// (7 and 8), the arena (10) and the tavern brawl (14).
constexpr int32_t kDeckSelectionScenes[] = {7, 8, 10, 14};

struct Slot {
    std::mutex lock;
    SelectedDeckState state;
    std::chrono::steady_clock::time_point updated_at = std::chrono::steady_clock::now();
};

std::mutex slot_creation;
std::shared_ptr<Slot> slot;

// A read never creates the slot, so a read before the first update finds null and answers the
// empty state.
std::shared_ptr<Slot> existing_slot() {
    std::lock_guard guard(slot_creation);
    return slot;
}

// Callers hold the returned shared_ptr, so resetting the global pointer does not free a slot that
// is still being written.
std::shared_ptr<Slot> slot_created() {
    std::lock_guard guard(slot_creation);
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
}

bool is_deck_selection_scene(int32_t scene_mode) {
    for (int32_t scene : kDeckSelectionScenes)
        if (scene == scene_mode) return true;
    return false;
}

// The two flags are checked first, then whether a deck is present; when neither side has a deck,
// the states match. Cards go through same_tracked_cards, so card order matters.
bool changed(const SelectedDeckState& before, const SelectedDeckState& after) {
    if (before.in_deck_selection != after.in_deck_selection || before.game_focused != after.game_focused)
        return true;
    if (before.deck.has_value() != after.deck.has_value()) return true;
    if (!before.deck) return false;
    const SelectedDeck& a = *before.deck;
    const SelectedDeck& b = *after.deck;
    return a.id != b.id || a.name != b.name || a.hero_class != b.hero_class || a.format != b.format ||
           !same_tracked_cards(a.cards, b.cards);
}

}  // namespace

// Compares element by element in order, so the same cards in a different order count as different.
bool same_tracked_cards(const std::vector<TrackedCard>& a, const std::vector<TrackedCard>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const TrackedCard& x = a[i];
        const TrackedCard& y = b[i];
        if (x.card_id != y.card_id || x.name != y.name || x.rarity != y.rarity || x.cost != y.cost ||
            x.count != y.count || x.initial_count != y.initial_count || x.name_en != y.name_en)
            return false;
    }
    return true;
}

void update_selected_deck(const SelectedDeckEmit& emit, int32_t scene_mode, bool game_focused,
                          std::string_view format, const std::optional<ActiveDeck>& deck) {
    std::shared_ptr<Slot> target = slot_created();
    SelectedDeckState next;
    next.in_deck_selection = is_deck_selection_scene(scene_mode);
    next.game_focused = game_focused;
    // A deck is kept only in a deck-selection scene, and only when it is marked selected with a
    // non-empty id and at least one card. Otherwise next.deck stays empty, which is itself a
    // change when a deck was stored before.
    if (next.in_deck_selection && deck && deck->is_selected && !deck->id.empty() && !deck->cards.empty()) {
        SelectedDeck selected;
        selected.id = deck->id;
        selected.name = deck->name;
        selected.hero_class = class_of_hero_id(deck->hero.value_or(""));
        // Any format other than exactly "WILD", an empty one included, is stored as "STANDARD".
        selected.format = format == "WILD" ? "WILD" : "STANDARD";
        selected.cards = deck_card_counts(deck->cards);
        next.deck = std::move(selected);
    }

    // The compare and the store happen under one lock, so two concurrent updates cannot both
    // announce the same change. The time stamp is renewed even when nothing changed, which keeps a
    // steady state fresh.
    bool announce = false;
    {
        std::lock_guard guard(target->lock);
        announce = changed(target->state, next);
        target->state = next;
        target->updated_at = std::chrono::steady_clock::now();
    }
    // Emitting happens after the lock is released, so a slow emitter does not hold up readers. A
    // null emit stores the state without announcing it.
    if (announce && emit)
        emit(events::kSelectedDeckUpdate, shell::JsonText{serialize_selected_deck_state(next)});
}

void update_selected_deck(const shell::AppHandle& app, int32_t scene_mode, bool game_focused,
                          std::string_view format, const std::optional<ActiveDeck>& deck) {
    update_selected_deck(
        [&app](std::string_view event, shell::JsonText payload) {
            shell::emit_best_effort(app, event, std::move(payload));
        },
        scene_mode, game_focused, format, deck);
}

SelectedDeckState fresh_selected_deck_state_at(std::chrono::steady_clock::time_point now) {
    std::shared_ptr<Slot> current = existing_slot();
    if (!current) return {};
    std::lock_guard guard(current->lock);
    // A now earlier than the last update counts as age zero rather than a negative duration.
    const auto age =
        now > current->updated_at ? now - current->updated_at : std::chrono::steady_clock::duration{};
    if (age > kFreshFor) return {};
    return current->state;
}

SelectedDeckState fresh_selected_deck_state() {
    return fresh_selected_deck_state_at(std::chrono::steady_clock::now());
}

std::string serialize_selected_deck_state(const SelectedDeckState& state) {
    constexpr size_t kDeckBytes = 4 * 1024;
    return json::page_json_text(kDeckBytes, [&state](json::JsonWriter& w) {
        w.open_object();
        w.key("in_deck_selection");
        w.boolean(state.in_deck_selection);
        w.key("game_focused");
        w.boolean(state.game_focused);
        w.key("deck");
        // With no deck, the outer object closes right after "deck": null and no card list is
        // written.
        if (!state.deck) {
            w.null();
            w.close_object();
            return;
        }
        const SelectedDeck& deck = *state.deck;
        w.open_object();
        w.key("id");
        w.string(deck.id);
        w.key("name");
        w.string(deck.name);
        w.key("hero_class");
        w.string(deck.hero_class);
        w.key("format");
        w.string(deck.format);
        w.key("cards");
        w.list(deck.cards, write_tracked_card);
        w.close_object();
        w.close_object();
    });
}

shell::JsonText get_selected_deck_state() {
    return shell::JsonText{serialize_selected_deck_state(fresh_selected_deck_state())};
}

void reset_selected_deck_slot_for_test() {
    std::lock_guard guard(slot_creation);
    slot.reset();
}

}  // namespace tarnwick::tracker
