// The game's own option lines as the truth about the local player's side.
// Whenever it is the local player's move, the game prints every card it may
// play and every entity it may use ("GameState.DebugPrintOptions()", one
// "option <n> type=... mainEntity=[... id=<id> zone=<zone> ...] error=<why not>"
// line each). Replaying a log and comparing the state with each such block
// checks the hand and the attackers against what the game itself offered.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tracker/matches/finalize.hpp"
#include "tracker/parser/parser.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::testing {

struct OfferedOption {
    int32_t entity = 0;
    int32_t player = 0;
    bool usable = false;  // error=NONE
};

// The text after a key up to the next space or "]".
inline std::string_view option_value(std::string_view text, std::string_view key) {
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + key.size());
    return rest.substr(0, rest.find_first_of(" ]"));
}

inline int32_t option_number(std::string_view text) {
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return text.empty() ? -1 : value;
}

// One option line's main entity, or nothing for lines without one (the end
// of the turn, targets and sub-options).
inline std::optional<OfferedOption> read_option(std::string_view line) {
    if (line.find(" option ") == std::string_view::npos) return std::nullopt;
    std::size_t main = line.find("mainEntity=[");
    if (main == std::string_view::npos) return std::nullopt;
    std::size_t main_end = line.find("] error=", main);
    if (main_end == std::string_view::npos) return std::nullopt;
    std::string_view reference = line.substr(main, main_end - main);
    OfferedOption option;
    option.entity = option_number(option_value(reference, " id="));
    option.player = option_number(option_value(reference, " player="));
    option.usable = option_value(line.substr(main_end), " error=") == "NONE";
    if (option.entity <= 0) return std::nullopt;
    return option;
}

// What one options block offered the local player, and what the state holds
// at that point.
struct OptionsCheck {
    std::size_t line = 0;  // the block's first line, 1-based
    std::set<int32_t> offered_hand;
    std::set<int32_t> hand;
    std::set<int32_t> offered_attackers;
    std::set<int32_t> attackers;
};

// The local player's cards in hand.
inline std::set<int32_t> hand_of(const tracker::GameState& state) {
    std::set<int32_t> ids;
    for (const auto& [id, e] : state.entities) {
        if (e.controller == state.local_player && e.zone == "HAND") ids.insert(id);
    }
    return ids;
}

// A rush minion in its first turn may attack minions only, so the game
// offers its attack only when an enemy minion can be attacked; such minions
// are left out of the comparison.
inline bool rush_just_played(const tracker::Entity& e) {
    auto tag = [&e](const char* name) {
        auto found = e.tags.find(name);
        return found == e.tags.end() ? 0 : found->second;
    };
    return tag("RUSH") == 1 && tag("JUST_PLAYED") == 1 && tag("CHARGE") != 1;
}

// The local player's minions that the snapshot shows ready to attack.
inline std::set<int32_t> attackers_of(const tracker::GameState& state) {
    std::set<int32_t> ids;
    for (const tracker::BoardMinion& m : tracker::build_snapshot(state).player_board) {
        if (rush_just_played(state.entities.at(m.entity_id))) continue;
        if (!m.exhausted && !m.frozen && !m.dormant && !m.cant_attack && m.atk >= 1 && m.health >= 1 &&
            m.attacks_remaining >= 1)
            ids.insert(m.entity_id);
    }
    return ids;
}

// Replays the text and takes every options block with the state as the
// block ends. The offered hand is every entity offered to the local player
// that the state does not hold in play (the option's own reference lags: it
// may still name a card just drawn as in the deck, or one just played as in
// the hand); the offered attackers are the minions in play offered with
// nothing in their way.
inline std::vector<OptionsCheck> replay_against_options(const std::string& text) {
    tracker::set_match_closer(tracker::finalize_match);
    tracker::PowerParser parser;
    tracker::GameState state = tracker::new_game_state();
    std::vector<OptionsCheck> checks;
    std::vector<OfferedOption> block;
    std::size_t block_line = 0;
    auto close_block = [&] {
        if (block.empty()) return;
        OptionsCheck check;
        check.line = block_line;
        for (const OfferedOption& option : block) {
            if (option.player != state.local_player) continue;
            auto entity = state.entities.find(option.entity);
            const bool in_play = entity != state.entities.end() && entity->second.zone == "PLAY";
            if (!in_play) {
                check.offered_hand.insert(option.entity);
            } else if (option.usable && entity->second.card_type == "MINION" &&
                       !rush_just_played(entity->second)) {
                check.offered_attackers.insert(option.entity);
            }
        }
        check.hand = hand_of(state);
        check.attackers = attackers_of(state);
        checks.push_back(std::move(check));
        block.clear();
    };
    std::size_t start = 0;
    std::size_t number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end;
        ++number;
        if (std::size_t at = line.find("DebugPrintOptions() - "); at != std::string_view::npos) {
            if (line.substr(at + 22).starts_with("id=")) {
                close_block();
                block_line = number;
            } else if (auto option = read_option(line)) {
                block.push_back(*option);
            }
            continue;
        }
        close_block();
        tracker::parse_line(parser, line, state);
    }
    close_block();
    return checks;
}

}  // namespace tarnwick::testing
