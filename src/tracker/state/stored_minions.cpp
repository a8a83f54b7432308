#include "tracker/state/stored_minions.hpp"

#include <optional>
#include <utility>

#include "tracker/state/card_ids.hpp"
#include "tracker/state/tag_names.hpp"

namespace tarnwick::tracker {
namespace {

bool is_cap_805(const GameState& state, int32_t entity_id) {
    auto found = state.entities.find(entity_id);
    return found != state.entities.end() && found->second.card_id == card_ids::kMinionStorer;
}

int32_t tag_or_zero(const Entity& entity, const char* tag) {
    auto found = entity.tags.find(tag);
    return found == entity.tags.end() ? 0 : found->second;
}

// A CAP_805t token the closing block created, with the side that holds it.
struct Holder {
    int32_t id;
    int32_t controller;
};

// The tokens among the block's created entities that its CAP_805 source made:
// named CAP_805t with that creator, or still hidden and displayed as its.
std::vector<Holder> tokens_created_by(const GameState& state, const BlockFrame& frame) {
    const int32_t source = frame.source_entity;
    std::vector<Holder> holders;
    for (int32_t id : frame.created_ids) {
        auto found = state.entities.find(id);
        if (found == state.entities.end()) continue;
        const Entity& entity = found->second;
        if (entity.card_id != card_ids::kStoredMinionsToken && !entity.card_id.empty()) continue;
        bool created_by_source =
            (entity.card_id == card_ids::kStoredMinionsToken && entity.creator == source) ||
            tag_or_zero(entity, "DISPLAYED_CREATOR") == source;
        if (created_by_source) holders.push_back({id, entity.controller});
    }
    return holders;
}

// The minions the block set aside on this side with the source as creator;
// none while one of them is still hidden.
std::optional<std::vector<std::string>> set_aside_minions(const GameState& state, const BlockFrame& frame,
                                                          int32_t controller) {
    std::vector<std::string> cards;
    bool hidden = false;
    for (int32_t id : frame.created_ids) {
        auto found = state.entities.find(id);
        if (found == state.entities.end()) continue;
        const Entity& entity = found->second;
        if (entity.card_type == card_type_names::kMinion && entity.zone == zone_names::kSetAside &&
            entity.controller == controller && entity.creator == frame.source_entity) {
            if (entity.card_id.empty()) hidden = true;
            cards.push_back(entity.card_id);
        }
    }
    if (hidden) return std::nullopt;
    return cards;
}

// This side's board as the block began; none while one of them was hidden.
std::optional<std::vector<std::string>> board_at_block_start(const BlockFrame& frame, int32_t controller) {
    std::vector<std::string> cards;
    for (const StoredMinion& minion : frame.stored_minions) {
        if (minion.controller != controller) continue;
        if (minion.card_id.empty()) return std::nullopt;
        cards.push_back(minion.card_id);
    }
    return cards;
}

// What the token holds: the set-aside minions when there are any, and always
// for the local player's token; otherwise, for an opponent's token, the board
// the block began with. None while the cards are hidden or unknown.
std::optional<std::vector<std::string>> stored_cards_for(const GameState& state, const BlockFrame& frame,
                                                         const Holder& holder) {
    if (holder.controller == 0) return std::nullopt;
    auto set_aside = set_aside_minions(state, frame, holder.controller);
    if (!set_aside) return std::nullopt;
    if (!set_aside->empty() || holder.controller == state.local_player) return set_aside;
    auto board = board_at_block_start(frame, holder.controller);
    if (!board || board->empty()) return std::nullopt;
    return board;
}

}  // namespace

std::vector<const Entity*> non_dormant_minions_in_play(const GameState& state) {
    std::vector<const Entity*> minions;
    for (const auto& [id, entity] : state.entities) {
        if (entity.zone == zone_names::kPlay && entity.card_type == card_type_names::kMinion &&
            tag_or_zero(entity, "DORMANT") != 1) {
            minions.push_back(&entity);
        }
    }
    return minions;
}

void record_stored_creation(std::vector<BlockFrame>& block_stack, int32_t entity_id, const GameState& state) {
    if (block_stack.empty() || state.entities.empty()) return;
    for (auto frame = block_stack.rbegin(); frame != block_stack.rend(); ++frame) {
        if (frame->is_power_block && is_cap_805(state, frame->source_entity)) {
            frame->created_ids.push_back(entity_id);
            return;
        }
    }
}

bool end_block(std::vector<BlockFrame>& block_stack, GameState& state) {
    if (block_stack.empty()) return false;
    BlockFrame frame = std::move(block_stack.back());
    block_stack.pop_back();
    if (!frame.is_power_block || state.entities.empty() || !is_cap_805(state, frame.source_entity))
        return false;

    bool stored_any = false;
    for (const Holder& holder : tokens_created_by(state, frame)) {
        if (auto cards = stored_cards_for(state, frame, holder)) {
            apply_copied_from(state, holder.id, *cards);
            stored_any = true;
        }
    }
    return stored_any;
}

void apply_copied_from(GameState& state, int32_t entity_id, const std::vector<std::string>& card_ids) {
    entity_mut(state, entity_id).stored_cards = card_ids;
    std::vector<int32_t> work{entity_id};
    while (!work.empty()) {
        int32_t token = work.back();
        work.pop_back();
        for (auto& [id, entity] : state.entities) {
            if (entity.card_id == card_ids::kStoredMinionsToken && !entity.stored_cards &&
                tag_or_zero(entity, "COPIED_FROM_ENTITY_ID") == token) {
                entity.stored_cards = card_ids;
                work.push_back(id);
            }
        }
    }
}

}  // namespace tarnwick::tracker
