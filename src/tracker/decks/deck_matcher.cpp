/*
 * Picks the deck the local player is using and writes it into the shared game state.
 * run_deck_matcher asks Decks.log, then the helper, then the cache, and stops at the first source
 * that gives one unambiguous pick from pick_matching_deck. apply_deck then takes the lock and
 * rechecks the match, generation, player and seen cards before it fills the known-deck maps. A
 * successful write emits a fresh snapshot, and the busy flag is cleared last.
 */
#include "tracker/decks/deck_matcher.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/console.hpp"
#include "card_data/lookup.hpp"
#include "collection/cache.hpp"
#include "shell/event_names.hpp"
#include "tracker/decks/deck_cards.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/snapshot/format.hpp"
#include "tracker/state/seen_cards.hpp"

namespace tarnwick::tracker {
namespace {

// Each seen card adds 20 and selection adds 100; a deck of at least 30 cards gets +10 and a
// shorter one -2000, so a full unselected deck outranks a short selected one.
constexpr int64_t kScorePerSeenCard = 20;
constexpr int64_t kScoreSelected = 100;
constexpr int64_t kScoreFullDeck = 10;
constexpr int64_t kScoreShortDeck = -2000;
constexpr int64_t kFullDeckCards = 30;

// For these game types only the helper's decks are consulted; Decks.log and the collection cache
// are skipped.
constexpr std::string_view kArenaAndBrawlTypes[] = {
    "GT_ARENA",
    "GT_ARENA_PLAYER_VS_AI",
    "GT_UNDERGROUND_ARENA",
    "GT_UNDERGROUND_ARENA_PLAYER_VS_AI",
    "GT_TAVERNBRAWL",
    "GT_TB_1P_VS_AI",
    "GT_TB_2P_COOP",
    "GT_FSG_BRAWL",
    "GT_FSG_BRAWL_1P_VS_AI",
    "GT_FSG_BRAWL_2P_COOP",
    "GT_FSG_BRAWL_VS_FRIEND",
};

void announce(const char* source, const ActiveDeck& deck) {
    console_out(std::string("[DeckMatcher] ") + source + " deck matched: '" + deck.name + "' with " +
                std::to_string(deck_card_counts(deck.cards).size()) + " cards");
}

// Writes the chosen deck when the match and player are still the job's and
// the deck still holds every card seen now. True when it wrote.
bool apply_deck(const DeckMatchJob& job, const ActiveDeck& chosen) {
    const std::vector<TrackedCard> counted = deck_card_counts(chosen.cards);
    // The chosen deck cut to one entry per id, rechecked with no class filter against the seen
    // cards read under the lock.
    ActiveDeck recheck{chosen.id, chosen.name, std::nullopt, true, {}};
    for (const TrackedCard& card : counted) recheck.cards.push_back({card.card_id, card.count});

    std::unique_lock lock(job.tracker_state->lock);
    GameState& state = job.tracker_state->state;
    // The sources were read without the lock, so the state may have moved on; another generation
    // or player makes the result stale.
    if (!state.in_match || state.match_generation != job.match_generation || state.local_player != job.player)
        return false;
    if (!pick_matching_deck({recheck}, "", seen_deck_cards(state))) return false;
    // A known deck is replaced only when none is known, when this is a different deck, or when the
    // seen cards contradict it.
    const bool needed =
        state.known_deck_cards.empty() || state.known_deck_id != chosen.id || deck_conflict(state);
    if (!needed) return false;

    state.known_deck_id = chosen.id;
    state.known_deck_name = chosen.name;
    // known_deck_cards is rebuilt whole, while the name, cost and rarity maps only gain or
    // overwrite entries.
    state.known_deck_cards.clear();
    for (const TrackedCard& card : counted) {
        state.known_deck_cards[card.card_id] = card.count;
        state.card_names[card.card_id] = card.name;
        if (card.name_en) state.card_names_en[card.card_id] = *card.name_en;
        state.card_costs[card.card_id] = card.cost;
        state.card_rarities[card.card_id] = card.rarity;
    }
    return true;
}

}  // namespace

bool is_arena_or_brawl(std::string_view game_type) {
    for (std::string_view type : kArenaAndBrawlTypes)
        if (type == game_type) return true;
    return false;
}

std::optional<ActiveDeck> pick_matching_deck(const std::vector<ActiveDeck>& candidates,
                                             std::string_view hero_or_class,
                                             const std::vector<std::string>& seen_cards) {
    const std::string game_class = class_of_hero_id(hero_or_class);
    const ActiveDeck* best = nullptr;
    int64_t best_score = 0;
    bool ambiguous = false;
    for (const ActiveDeck& candidate : candidates) {
        if (candidate.cards.empty()) continue;
        std::string deck_class_name = candidate.hero ? class_of_hero_id(*candidate.hero) : "";
        if (deck_class_name.empty()) deck_class_name = deck_class(candidate.cards);
        // The class filter applies only when both sides have a class, so an unknown hero or an
        // all-neutral deck passes.
        if (!game_class.empty() && !deck_class_name.empty() && game_class != deck_class_name) continue;

        // Copies are summed in 64 bits: a damaged list cannot wrap them.
        std::unordered_map<std::string, int64_t> copies;
        int64_t total = 0;
        for (const ActiveDeckCard& card : candidate.cards) {
            copies[card.id] += card.count;
            total += card.count;
        }
        int64_t matched = 0;
        bool missing = false;
        // Each seen card uses up one copy, so three sightings reject a deck holding two; a single
        // miss drops the whole candidate.
        for (const std::string& seen : seen_cards) {
            auto left = copies.find(seen);
            if (left == copies.end() || left->second < 1) {
                missing = true;
                break;
            }
            left->second -= 1;
            matched += 1;
        }
        if (missing) continue;

        const int64_t score = kScorePerSeenCard * matched + (candidate.is_selected ? kScoreSelected : 0) +
                              (total >= kFullDeckCards ? kScoreFullDeck : kScoreShortDeck);
        // For example, two seen cards in a full selected deck score 40+100+10=150. A higher score
        // clears ambiguity, and an equal score from a different deck id sets it.
        if (!best || score > best_score) {
            best = &candidate;
            best_score = score;
            ambiguous = false;
        } else if (score == best_score && candidate.id != best->id) {
            ambiguous = true;
        }
    }
    if (!best || ambiguous) return std::nullopt;
    return *best;
}

std::vector<ActiveDeck> cached_deck_candidates(const std::vector<collection::Deck>& decks) {
    std::vector<ActiveDeck> candidates;
    for (const collection::Deck& deck : decks) {
        if (!deck.main_deck_card_ids) continue;
        ActiveDeck candidate{deck.id, deck.name, std::nullopt, false, {}};
        std::unordered_map<std::string, size_t> index;
        for (const std::string& card_id : *deck.main_deck_card_ids) {
            // Each listed id is one copy; repeats merge into one entry in first-appearance order.
            auto [it, inserted] = index.emplace(card_id, candidate.cards.size());
            if (inserted) candidate.cards.push_back({card_id, 0});
            candidate.cards[it->second].count += 1;
        }
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::optional<std::vector<ActiveDeck>> collection_cache_candidates() {
    auto cache = collection::load_collection_cache();
    if (!cache) return std::nullopt;
    return cached_deck_candidates(cache->decks);
}

void run_deck_matcher(DeckMatchJob job, const DeckSources& sources) {
    std::optional<ActiveDeck> chosen;
    const bool arena_or_brawl = is_arena_or_brawl(job.game_type);
    // Decks.log gives a single deck, which still goes through the class and seen-card checks.
    if (!arena_or_brawl && sources.decks_log) {
        if (auto logged = sources.decks_log(job.log_path, job.game_start_time))
            chosen = pick_matching_deck({*logged}, job.hero_card_id, job.seen_cards);
    }
    if (!chosen && sources.helper_decks) {
        if (auto decks = sources.helper_decks(job.game_type)) {
            chosen = pick_matching_deck(*decks, job.hero_card_id, job.seen_cards);
            if (chosen) announce("Memory", *chosen);
        }
    }
    if (!chosen && !arena_or_brawl && sources.cached_decks) {
        if (auto decks = sources.cached_decks()) {
            chosen = pick_matching_deck(*decks, job.hero_card_id, job.seen_cards);
            if (chosen) announce("Cache", *chosen);
        }
    }
    if (chosen && apply_deck(job, *chosen)) {
        TrackerSnapshot snapshot = current_snapshot(*job.tracker_state);
        if (sources.emit) sources.emit(events::kTrackerUpdate, shell::JsonText{serialize_snapshot(snapshot)});
    }
    // Cleared on every path, including no pick and a refused write, so the scheduler can start the
    // next run.
    job.deck_matcher_busy->store(false, std::memory_order_release);
}

}  // namespace tarnwick::tracker
