/*
 * Assembles a TrackerSnapshot from a GameState and never writes to the state. build_snapshot picks
 * the local and opponent player ids, then fills heroes, boards and damage through helpers. It then
 * walks the entity map three times: once for the local deck, once for the opponent's played, deck
 * and hand cards, and once for the local hand and other cards. Grouped card ids become TrackedCard
 * lists sorted by cost, then name. live_snapshot replaces the whole snapshot with a bare
 * generation while catching up, and current_snapshot runs it under a shared lock.
 */
#include "tracker/snapshot/builder.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "tracker/snapshot/card_lists.hpp"
#include "tracker/snapshot/damage.hpp"
#include "tracker/snapshot/entity_reads.hpp"
#include "tracker/snapshot/heroes.hpp"
#include "tracker/snapshot/summon_context.hpp"
#include "tracker/state/seen_cards.hpp"
#include "tracker/state/tag_names.hpp"

namespace tarnwick::tracker {
namespace {

using Counts = std::unordered_map<std::string, int64_t>;

// A missing id counts as 0 and no key is inserted, so callers can subtract counts of ids never
// seen.
int64_t count_of(const Counts& counts, const std::string& card_id) {
    auto found = counts.find(card_id);
    return found == counts.end() ? 0 : found->second;
}

void sort_by_cost_then_name(std::vector<TrackedCard>& cards) {
    // Stable, but the inputs come from hash maps. Cards with equal cost and name keep
    // hash-iteration order.
    std::stable_sort(cards.begin(), cards.end(), [](const TrackedCard& a, const TrackedCard& b) {
        return a.cost != b.cost ? a.cost < b.cost : a.name < b.name;
    });
}

// One entry per distinct card id, with its count clamped into int32 as both count and initial
// count.
std::vector<TrackedCard> grouped_cards(const GameState& state, const CardView& cards, const Counts& counts) {
    std::vector<TrackedCard> list;
    list.reserve(counts.size());
    for (const auto& [card_id, count] : counts)
        list.push_back(tracked_card(state, cards, card_id, clamp_i32(count)));
    sort_by_cost_then_name(list);
    return list;
}

// Enchantments and hero powers sitting in the deck zone are left out of every deck count.
bool is_countable_deck_card(const Entity& e) {
    return e.card_type != card_type_names::kEnchantment && e.card_type != card_type_names::kHeroPower;
}

// Whether a local deck entity did not start in the local player's deck.
bool is_created_deck_entity(const GameState& state, const Entity& e, int32_t local) {
    // With no recorded starting deck, only a creator marks an entity as created. Otherwise an
    // entity counts as created if it was never recorded, or if its recorded controller or card id
    // differs from its current one.
    if (state.starting_deck_entities.empty()) return e.creator.has_value();
    auto record = state.starting_deck_entities.find(e.id);
    return record == state.starting_deck_entities.end() || record->second.controller != local ||
           record->second.card_id != e.card_id;
}

DeckProgress local_deck(const GameState& state, const CardView& cards, int32_t local) {
    DeckProgress deck;
    int64_t remaining = 0;
    // remaining includes deck entities whose card id is still unknown, so it can exceed the sum of
    // the per-card counts.
    for (const auto& [id, e] : state.entities) {
        if (e.controller == local && e.zone == zone_names::kDeck && is_countable_deck_card(e)) ++remaining;
    }
    deck.remaining_count = clamp_i32(remaining);

    Counts deck_counts;
    if (!state.known_deck_cards.empty()) {
        Counts seen;
        // seen holds how many copies of each listed card have left the deck, according to
        // seen_deck_cards.
        for (std::string& card : seen_deck_cards(state)) ++seen[std::move(card)];
        Counts created;
        for (const auto& [id, e] : state.entities) {
            if (e.controller != local || e.zone != zone_names::kDeck || e.card_id.empty() ||
                !is_countable_deck_card(e))
                continue;
            ++deck_counts[e.card_id];
            if (is_created_deck_entity(state, e, local)) ++created[e.card_id];
        }
        int64_t listed = 0;
        for (const auto& [card_id, copies] : state.known_deck_cards) {
            listed += copies;
            int64_t count = 0;
            // The estimate is the larger of two figures: the known deck entities with this id, or
            // the created copies plus the list copies not yet seen. Example: 2 listed, 1 seen, 0
            // created, 0 known in deck gives max(0, 0+1) = 1. An empty deck forces every count to
            // 0.
            if (remaining != 0) {
                count = std::max(count_of(deck_counts, card_id),
                                 count_of(created, card_id) +
                                     std::max<int64_t>(int64_t{copies} - count_of(seen, card_id), 0));
            }
            // tracked_card sets initial_count to the list's copies; only count is then replaced by
            // the estimate.
            TrackedCard card = tracked_card(state, cards, card_id, copies);
            card.count = clamp_i32(count);
            deck.cards.push_back(std::move(card));
        }
        // Known deck entities whose id is not on the list, such as cards added during the game,
        // are appended with their deck count.
        for (const auto& [card_id, count] : deck_counts) {
            if (!state.known_deck_cards.contains(card_id))
                deck.cards.push_back(tracked_card(state, cards, card_id, clamp_i32(count)));
        }
        // Cards added to the deck can push remaining above the list size, so the larger of the two
        // is taken.
        deck.total_count = clamp_i32(std::max(remaining, listed));
    } else {
        // Without a deck list, every local card id seen in any zone counts, except coins, "player"
        // entities, ids containing '=', heroes, hero powers and enchantments. The total becomes
        // initial_count, and the copies still in the deck become count.
        Counts all;
        for (const auto& [id, e] : state.entities) {
            if (e.controller != local || e.card_id.empty() || is_coin_card(e.card_id) ||
                e.card_id.starts_with("player") || e.card_id.find('=') != std::string::npos ||
                e.card_type == card_type_names::kHero || e.card_type == card_type_names::kHeroPower ||
                e.card_type == card_type_names::kEnchantment)
                continue;
            ++all[e.card_id];
            if (e.zone == zone_names::kDeck) ++deck_counts[e.card_id];
        }
        int64_t total = 0;
        for (const auto& [card_id, count] : all) {
            total += count;
            TrackedCard card = tracked_card(state, cards, card_id, clamp_i32(count));
            card.count = remaining == 0 ? 0 : clamp_i32(count_of(deck_counts, card_id));
            deck.cards.push_back(std::move(card));
        }
        deck.total_count = clamp_i32(std::max(remaining, total));
    }
    sort_by_cost_then_name(deck.cards);
    return deck;
}

// The entity's own type is checked first; the card data kind is only consulted when that does not
// say enchantment.
bool is_enchantment_card(const Entity& e, const CardView& cards) {
    if (e.card_type == card_type_names::kEnchantment) return true;
    const card_db::RawCardMeta* meta = cards.find(e.card_id);
    return meta && meta->kind == card_type_names::kEnchantment;
}

// Once the mulligan is done, the stored offer is returned unchanged. Before that, the offer is
// rebuilt from starting_hand in zone-position order, dropping ids with no entity.
MulliganState mulligan_state(const GameState& state, const CardView& cards) {
    MulliganState mulligan;
    mulligan.is_mulligan_active = state.mulligan_active;
    mulligan.is_mulligan_done = state.mulligan_done;
    if (state.mulligan_done) {
        mulligan.offered_cards = state.mulligan_offer;
        return mulligan;
    }
    std::vector<OfferedCardEntry> offered;
    for (int32_t id : state.starting_hand) {
        if (auto entry = offered_card_entry(state, cards, id)) offered.push_back(std::move(*entry));
    }
    std::stable_sort(offered.begin(), offered.end(),
                     [](const OfferedCardEntry& a, const OfferedCardEntry& b) {
                         return a.zone_position < b.zone_position;
                     });
    for (OfferedCardEntry& entry : offered) mulligan.offered_cards.push_back(std::move(entry.card));
    return mulligan;
}

}  // namespace

TrackerSnapshot build_snapshot(const GameState& state) {
    TrackerSnapshot s;
    s.match_generation = state.match_generation;
    // Outside a match, only the generation is filled in; in_match keeps its default.
    if (!state.in_match) return s;

    const CardView cards = current_card_view();
    // Any local_player value other than 2 is treated as player 1, and the opponent is always the
    // other of 1 and 2.
    const int32_t local = state.local_player == 2 ? 2 : 1;
    const int32_t opponent = state.local_player == 2 ? 1 : 2;

    s.in_match = true;
    s.game_type = state.format;
    s.turn = clamp_u32(state.turn);
    s.is_player_turn = state.is_player_turn;

    s.player_hero = hero_summary(state.entities, local);
    s.opponent_hero = hero_summary(state.entities, opponent);
    s.player_class = hero_class_and_power(state, local, s.player_hero);
    s.opponent_class = hero_class_and_power(state, opponent, s.opponent_hero);
    s.player_board = board_minions(state, local);
    s.opponent_board = board_minions(state, opponent);
    s.player_board_damage =
        compute_board_damage(s.player_hero, s.player_board, s.opponent_hero, s.opponent_board);
    s.opponent_potential_damage = compute_potential_damage(s.opponent_hero, s.opponent_board);

    s.player_deck = local_deck(state, cards, local);

    Counts played;
    int64_t opponent_deck = 0;
    // Cards in play, graveyard or secret zones count as played, excluding heroes, hero powers and
    // cards with no id. Deck cards are only counted and hand cards are listed. Set-aside and
    // removed cards are ignored.
    for (const auto& [id, e] : state.entities) {
        if (e.controller != opponent || is_enchantment_card(e, cards)) continue;
        if (e.zone == zone_names::kGraveyard || e.zone == zone_names::kSecret ||
            e.zone == zone_names::kPlay) {
            if (!e.card_id.empty() && e.card_type != card_type_names::kHeroPower &&
                e.card_type != card_type_names::kHero)
                ++played[e.card_id];
        } else if (e.zone == zone_names::kDeck) {
            if (e.card_type != card_type_names::kHeroPower) ++opponent_deck;
        } else if (e.zone == zone_names::kHand) {
            s.opponent_hand.push_back(opponent_hand_card(state, cards, e));
        }
    }
    s.opponent_played_cards = grouped_cards(state, cards, played);
    s.opponent_deck_count = clamp_i32(opponent_deck);
    // Opponent hand order follows entity id, not zone position.
    std::stable_sort(
        s.opponent_hand.begin(), s.opponent_hand.end(),
        [](const OpponentHandCard& a, const OpponentHandCard& b) { return a.entity_id < b.entity_id; });

    // The local player's hand is listed. Cards in play, set-aside, secret, graveyard and removed
    // zones are grouped as "other", while deck cards are skipped. Unlike the deck fallback, coins
    // are kept here.
    Counts other;
    for (const auto& [id, e] : state.entities) {
        if (e.controller != local) continue;
        if (e.zone == zone_names::kHand) {
            s.player_hand.push_back(player_hand_card(state, cards, e));
            continue;
        }
        if (e.zone != zone_names::kPlay && e.zone != zone_names::kSetAside && e.zone != zone_names::kSecret &&
            e.zone != zone_names::kGraveyard && e.zone != zone_names::kRemovedFromGame)
            continue;
        if (e.card_id.empty() || e.card_id.starts_with("player") ||
            e.card_id.find('=') != std::string::npos || e.card_type == card_type_names::kEnchantment ||
            e.card_type == card_type_names::kHero || e.card_type == card_type_names::kHeroPower)
            continue;
        ++other[e.card_id];
    }
    std::stable_sort(
        s.player_hand.begin(), s.player_hand.end(),
        [](const PlayerHandCard& a, const PlayerHandCard& b) { return a.zone_pos < b.zone_pos; });
    s.player_other = grouped_cards(state, cards, other);

    s.mulligan_state = mulligan_state(state, cards);

    auto local_player = state.players.find(local);
    // Names fall back to "Player" and "Opponent" when no player record exists.
    s.player_name = local_player != state.players.end() ? local_player->second.name : "Player";
    auto opponent_player = state.players.find(opponent);
    s.opponent_name = opponent_player != state.players.end() ? opponent_player->second.name : "Opponent";

    // Only the local context gets the deck cards; the opponent's gets nullptr.
    s.player_summon_context = build_summon_context(state, cards, local, s.player_class, &s.player_deck.cards);
    s.opponent_summon_context = build_summon_context(state, cards, opponent, s.opponent_class, nullptr);

    s.deck_name = state.known_deck_name;
    s.match_result = state.result;
    s.player_rank = state.player_rank;
    s.opponent_rank = state.opponent_rank;
    return s;
}

TrackerSnapshot live_snapshot(const SharedGameState& game) {
    // While catching up, the snapshot carries the generation being caught up from and reports no
    // match.
    if (game.catching_up_from) {
        TrackerSnapshot outside;
        outside.match_generation = *game.catching_up_from;
        return outside;
    }
    return build_snapshot(game.state);
}

TrackerSnapshot current_snapshot(const SharedGameState& game) {
    // The shared lock lets several readers build snapshots at once. It is held until the snapshot
    // has been built and returned.
    std::shared_lock lock(game.lock);
    return live_snapshot(game);
}

}  // namespace tarnwick::tracker
