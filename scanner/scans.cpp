#include "scanner/scans.hpp"

#include <algorithm>
#include <thread>

#include "scanner/game_process.hpp"
#include "scanner/output.hpp"

namespace scanner {
namespace {

constexpr int kIdentityTries = 3;
constexpr std::chrono::milliseconds kIdentityRetryPause{300};

// Scene modes the helper treats apart.
constexpr int64_t kSceneTournament = 7;
constexpr int64_t kSceneFriendly = 8;
constexpr int64_t kSceneArena = 10;
constexpr int64_t kSceneBrawl = 14;
// Deck types of brawl decks, and the format type of Wild.
constexpr int64_t kFirstBrawlDeckType = 5;
constexpr int64_t kLastBrawlDeckType = 7;
constexpr int64_t kFormatWild = 1;
// Game types of arena matches, and the range of brawl matches.
constexpr int64_t kArenaGameTypes[] = {5, 42, 44, 45};
constexpr int64_t kFirstBrawlGameType = 16;
constexpr int64_t kLastBrawlGameType = 22;

bool is_brawl_deck_type(int64_t type) { return type >= kFirstBrawlDeckType && type <= kLastBrawlDeckType; }
bool is_deck_selection(int64_t mode) { return mode == kSceneTournament || mode == kSceneFriendly; }

std::optional<int64_t> first_selection(std::initializer_list<std::optional<int64_t>> values) {
    for (const auto& value : values)
        if (value && *value >= 1) return value;
    return std::nullopt;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string format_of(int64_t format_type) { return format_type == kFormatWild ? "WILD" : "STANDARD"; }

// The deck that the deck-selection rules settle on, by id: the filter's
// first deck with that id, else the saved deck with it.
std::optional<MirrorDeck> look_up_deck(const GameReader& reader, int64_t id) {
    for (MirrorDeck& deck : reader.getDecksFiltered(id))
        if (deck.id == id) return std::move(deck);
    return reader.findDeck(id);
}

void evaluate_deck_selection(const GameReader& reader, ObservationState& state, int64_t mode) {
    std::optional<int64_t> candidate;
    if (is_deck_selection(mode)) {
        std::optional<int64_t> boxed;
        if (auto page = reader.getDeckPickerDecksOnPage())
            for (const auto& box : *page)
                if (box.is_selected) {
                    boxed = box.deck_id;
                    break;
                }
        auto picker = reader.getDeckPickerState();
        // The later sources are read only when the earlier ones give nothing.
        candidate = first_selection({boxed, picker ? picker->selected_deck : std::nullopt});
        if (!candidate) candidate = first_selection({reader.getDeckPickerSelectedDeck()});
        if (!candidate) candidate = first_selection({reader.getSelectedDeckInMenu()});
        if (!candidate) candidate = first_selection({reader.getSelectedDeck()});
    } else {
        // The brawl scene trusts the selected deck alone.
        candidate = first_selection({reader.getSelectedDeck()});
    }
    if (!candidate) {
        if (state.remembered_id) {
            state.deck.reset();
            state.remembered_id.reset();
        } else if (!is_deck_selection(mode)) {
            state.deck.reset();
        }
        // With nothing remembered, a deck selection keeps the previous deck:
        // that carries the arena deck into the selection that follows it.
        return;
    }
    if (candidate == state.remembered_id && state.deck && is_deck_selection(mode)) return;
    state.remembered_id = candidate;
    auto deck = look_up_deck(reader, *candidate);
    if (!deck || (mode == kSceneBrawl && !is_brawl_deck_type(deck->type)) || deck->cards.empty()) {
        state.deck.reset();
        return;
    }
    if (mode == kSceneBrawl) state.format = format_of(deck->format_type);
    state.deck = activeDeckItem(*deck, true, deck->name);
}

void evaluate(const GameReader& reader, ObservationState& state) {
    auto scene = reader.getSceneMgrState();
    if (!scene) {
        state.scene = 0;
        state.deck.reset();
        state.remembered_id.reset();
        return;
    }
    state.scene = scene->mode;
    const bool settled_mode =
        is_deck_selection(scene->mode) || scene->mode == kSceneArena || scene->mode == kSceneBrawl;
    if (!settled_mode || scene->transitioning) {
        state.deck.reset();
        state.remembered_id.reset();
        return;
    }
    if (scene->mode == kSceneArena) {
        state.deck.reset();
        state.remembered_id.reset();
        auto arena = reader.getArenaDeck();
        if (arena && arena->deck && !arena->deck->cards.empty()) {
            state.format = format_of(arena->deck->format_type);
            state.deck = activeDeckItem(*arena->deck, true, arena->deck->name);
        }
        return;
    }
    if (is_deck_selection(scene->mode)) {
        auto picker = reader.getDeckPickerState();
        state.format = picker ? format_of(picker->visuals_format_type) : "STANDARD";
    } else {
        state.format = "STANDARD";
    }
    evaluate_deck_selection(reader, state, scene->mode);
}

}  // namespace

std::vector<OutputCard> extractCards(const std::vector<MirrorCard>& collection) {
    std::vector<OutputCard> cards;
    cards.reserve(collection.size());
    for (const MirrorCard& card : collection)
        if (!card.card_id.empty()) cards.push_back({card.card_id, card.count, card.premium, card.trial});
    return cards;
}

std::vector<OutputDeck> extractDecks(const GameReader& reader) {
    std::vector<OutputDeck> decks;
    for (const MirrorDeck& deck : reader.getDecks()) {
        OutputDeck out;
        for (const MirrorCard& card : deck.cards) {
            if (card.card_id.empty()) continue;
            for (int64_t i = 0; i < std::max<int64_t>(card.count, 1); ++i)
                out.main_deck_card_ids.push_back(card.card_id);
        }
        out.card_ids = out.main_deck_card_ids;
        for (const auto& [owner, cards] : deck.sideboards)
            for (const MirrorCard& card : cards) {
                if (card.card_id.empty()) continue;
                if (std::find(out.card_ids.begin(), out.card_ids.end(), card.card_id) == out.card_ids.end())
                    out.card_ids.push_back(card.card_id);
            }
        out.name = deck.name.empty() ? "Deck" : deck.name;
        out.id = std::to_string(deck.id);
        decks.push_back(std::move(out));
    }
    return decks;
}

ScannerResponse scanCollection(const GameReader& reader) {
    ScannerResponse response;
    response.success = true;
    for (int attempt = 1; attempt <= kIdentityTries; ++attempt) {
        auto tag = reader.getBattleTag();
        auto account = reader.getAccountId();
        if (account) {
            response.battle_tag = std::move(tag);
            response.account_id = AccountInfo{account->hi, account->lo};
            break;
        }
        if (tag) {
            response.battle_tag = std::move(tag);
            break;
        }
        // Both missing: the game may still be loading the account; the last
        // try pauses once more before the scan goes on without them.
        std::this_thread::sleep_for(kIdentityRetryPause);
    }
    auto collection = reader.getCollection();
    if (!collection || collection->empty())
        exitWithError("NOT_IN_COLLECTION", "Collection memory empty. Please open 'My Collection' screen.");
    response.cards = extractCards(*collection);
    response.decks = extractDecks(reader);
    return response;
}

ActiveDeckItem activeDeckItem(const MirrorDeck& deck, bool selected, std::string name) {
    ActiveDeckItem item;
    item.id = std::to_string(deck.id);
    item.name = std::move(name);
    item.hero = deck.hero;
    item.is_selected = selected;
    for (const MirrorCard& card : deck.cards)
        if (!card.card_id.empty()) item.cards.push_back({card.card_id, std::max<int64_t>(card.count, 1)});
    return item;
}

std::vector<ActiveDeckItem> extractActiveDecks(const GameReader& reader, const std::string& match_type) {
    auto selection = first_selection(
        {reader.getSelectedDeck(), reader.getDeckPickerSelectedDeck(), reader.getSelectedDeckInMenu()});
    const int64_t game_type = match_type.empty() ? reader.getGameType().value_or(0) : 0;
    std::vector<MirrorDeck> listed;
    const bool arena = contains(match_type, "ARENA") ||
                       std::find(std::begin(kArenaGameTypes), std::end(kArenaGameTypes), game_type) !=
                           std::end(kArenaGameTypes);
    const bool brawl = contains(match_type, "BRAWL") || match_type.rfind("GT_TB_", 0) == 0 ||
                       (game_type >= kFirstBrawlGameType && game_type <= kLastBrawlGameType);
    if (arena) {
        // An arena record without a deck lists nothing.
        if (auto record = reader.getArenaDeck(); record && record->deck) {
            selection = record->deck->id;
            listed.push_back(*record->deck);
        }
    } else if (brawl) {
        if (selection) {
            std::optional<MirrorDeck> deck;
            if (auto filtered = reader.getDecksFiltered(*selection); !filtered.empty())
                deck = std::move(filtered.front());
            else
                deck = reader.findDeck(*selection);
            if (deck && is_brawl_deck_type(deck->type)) listed.push_back(std::move(*deck));
        }
    } else {
        listed = reader.getDecks();
        auto listed_already = [&](int64_t id) {
            return std::any_of(listed.begin(), listed.end(),
                               [id](const MirrorDeck& d) { return d.id == id; });
        };
        if (auto edited = reader.getEditedDeck(); edited && !listed_already(edited->id))
            listed.push_back(std::move(*edited));
        if (auto record = reader.getArenaDeck(); record && record->deck && !listed_already(record->deck->id))
            listed.push_back(std::move(*record->deck));
    }
    std::vector<ActiveDeckItem> items;
    items.reserve(listed.size());
    for (const MirrorDeck& deck : listed)
        items.push_back(
            activeDeckItem(deck, selection && *selection == deck.id, deck.name.empty() ? "Deck" : deck.name));
    return items;
}

GameObservation observeTick(const GameReader& reader, ObservationState& state, bool game_focused,
                            std::chrono::steady_clock::time_point now) {
    if (!state.last_evaluation || now - *state.last_evaluation >= kEvaluationInterval) {
        state.last_evaluation = now;
        evaluate(reader, state);
    }
    GameObservation observation;
    observation.scene_mode = state.scene;
    observation.game_focused = game_focused;
    observation.format = state.format;
    observation.selected_deck = state.deck;
    if (auto big = reader.getBigCardState())
        observation.hover = HandHoverState{big->card_id, big->zone_position, big->zone_size, big->is_hand};
    return observation;
}

bool game_is_frontmost(const GameReader& reader, pid_t game_pid) {
    if (auto forced = reader.memory().system.frontmost_is_game) return *forced;
    return is_frontmost_process(game_pid);
}

}  // namespace scanner
