// The game's own option lines as the truth about the local player's side.
// Whenever it is the local player's move, the game prints every card it may
// play and every entity it may use ("GameState.DebugPrintOptions()", one
// "option <n> type=... mainEntity=[... id=<id> zone=<zone> ...] error=<why not>"
// line each), and below an attack every target with its own error. Replaying
// a log and comparing the state with each such block checks the hand, the
// attackers, which of them may hit the enemy hero and the damage the board
// damage record counts against what the game itself offered.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tracker/matches/finalize.hpp"
#include "tracker/parser/parser.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/snapshot/damage.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::testing {

// One entity of an option line: the option's main entity or a target.
struct OfferedEntity {
    int32_t entity = 0;
    int32_t player = 0;
    std::string error;  // "NONE" when nothing is in the way
};

struct OfferedOption {
    OfferedEntity main;
    std::vector<OfferedEntity> targets;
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

// The entity reference that begins at `open` ("mainEntity=[" or "entity=[")
// and the error behind it; nothing when either cannot be read.
inline std::optional<OfferedEntity> read_offered(std::string_view line, std::string_view open) {
    std::size_t start = line.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t end = line.find("] error=", start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view reference = line.substr(start, end - start);
    OfferedEntity offered;
    offered.entity = option_number(option_value(reference, " id="));
    offered.player = option_number(option_value(reference, " player="));
    offered.error = std::string(option_value(line.substr(end), " error="));
    if (offered.entity <= 0) return std::nullopt;
    return offered;
}

// An option line with a main entity (not the end of the turn), or nothing.
inline std::optional<OfferedOption> read_option(std::string_view line) {
    if (line.find(" option ") == std::string_view::npos) return std::nullopt;
    auto main = read_offered(line, "mainEntity=[");
    if (!main) return std::nullopt;
    return OfferedOption{*main, {}};
}

// A target line below an option.
inline std::optional<OfferedEntity> read_target(std::string_view line) {
    if (line.find(" target ") == std::string_view::npos) return std::nullopt;
    return read_offered(line, " entity=[");
}

// What one options block offered the local player, and what the state and
// its snapshot hold at that point. Attackers are minions; "face" ones were
// offered the enemy hero, "rush" ones minions only (the hero refused with
// REQ_MINION_TARGET). An attacker whose hero target is refused for another
// reason (a taunt in the way) is in neither set, and then the block's damage
// is not known from the options alone.
struct OptionsCheck {
    std::size_t line = 0;  // the block's first line, 1-based
    std::set<int32_t> offered_hand;
    std::set<int32_t> hand;
    std::set<int32_t> offered_attackers;
    std::set<int32_t> attackers;
    std::set<int32_t> offered_face;
    std::set<int32_t> face;
    std::set<int32_t> offered_rush;
    std::set<int32_t> rush;
    // Minions the game let attack nothing, or minions only, that the
    // snapshot shows able to hit the hero (can_attack_hero).
    std::set<int32_t> refused_shown_face;
    // The damage the offered attackers deal: each attacker's own damage as
    // the snapshot counts it (its attack times the attacks it has left),
    // summed by what the game let it hit. Null when an attacker's reach is
    // not known; the rush damage also when no enemy minion can be attacked.
    std::optional<int32_t> offered_face_damage;
    std::optional<int32_t> offered_rush_damage;
    int32_t face_damage = 0;  // the snapshot's available_face_damage
    int32_t rush_damage = 0;  // the snapshot's rush_only_damage
};

// The local player's cards in hand.
inline std::set<int32_t> hand_of(const tracker::GameState& state) {
    std::set<int32_t> ids;
    for (const auto& [id, e] : state.entities) {
        if (e.controller == state.local_player && e.zone == "HAND") ids.insert(id);
    }
    return ids;
}

// A rush attack needs an enemy minion to hit: with none that can be
// attacked the game refuses it (REQ_ATTACKER_CAN_ATTACK), so it shows
// nothing about a minion that may attack minions only.
inline bool nothing_to_rush(const tracker::TrackerSnapshot& snapshot) {
    for (const tracker::BoardMinion& m : snapshot.opponent_board) {
        if (!m.stealth && !m.dormant) return false;
    }
    return true;
}

inline void take_block(const tracker::GameState& state, const std::vector<OfferedOption>& block,
                       OptionsCheck& check) {
    const tracker::TrackerSnapshot snapshot = tracker::build_snapshot(state);
    const tracker::HeroSummary& hero = snapshot.player_hero;
    const bool rush_shown = !nothing_to_rush(snapshot);

    // Where the snapshot counts each minion: the board damage record's own
    // rules applied to the minion alone.
    std::unordered_map<int32_t, int32_t> damage_of;
    for (const tracker::BoardMinion& m : snapshot.player_board) {
        damage_of[m.entity_id] = m.atk * m.attacks_remaining;
        const tracker::BoardDamage alone = tracker::compute_board_damage({}, {m}, {}, {});
        if (alone.available_face_damage > 0) check.face.insert(m.entity_id);
        if (alone.rush_only_damage > 0 && rush_shown) check.rush.insert(m.entity_id);
    }
    check.attackers.insert(check.face.begin(), check.face.end());
    check.attackers.insert(check.rush.begin(), check.rush.end());

    bool reach_known = true;
    int32_t face_damage = 0;
    int32_t rush_damage = 0;
    for (const OfferedOption& option : block) {
        if (option.main.player != state.local_player) continue;
        auto entity = state.entities.find(option.main.entity);
        if (entity == state.entities.end() || entity->second.zone != "PLAY") {
            check.offered_hand.insert(option.main.entity);
            continue;
        }
        const bool is_hero = option.main.entity == hero.entity_id;
        if (!is_hero && entity->second.card_type != "MINION") continue;
        std::string hero_error;
        for (const OfferedEntity& target : option.targets) {
            if (target.entity == snapshot.opponent_hero.entity_id) hero_error = target.error;
        }
        const int32_t id = option.main.entity;
        if (!is_hero && (option.main.error != "NONE" || hero_error == "REQ_MINION_TARGET")) {
            for (const tracker::BoardMinion& m : snapshot.player_board) {
                if (m.entity_id == id && m.can_attack_hero) check.refused_shown_face.insert(id);
            }
        }
        if (option.main.error != "NONE") continue;
        if (is_hero) {
            if (hero_error == "NONE") {
                face_damage += hero.atk * hero.attacks_remaining;
            } else {
                reach_known = false;
            }
            continue;
        }
        check.offered_attackers.insert(id);
        if (hero_error == "NONE") {
            check.offered_face.insert(id);
            face_damage += damage_of[id];
        } else if (hero_error == "REQ_MINION_TARGET") {
            check.offered_rush.insert(id);
            rush_damage += damage_of[id];
        } else {
            // Where the hero is refused for another reason (a taunt in the
            // way), the block does not say whether it could be hit.
            reach_known = false;
            check.face.erase(id);
            check.rush.erase(id);
        }
    }
    if (reach_known) {
        check.offered_face_damage = face_damage;
        if (rush_shown) check.offered_rush_damage = rush_damage;
    }
    check.face_damage = snapshot.player_board_damage.available_face_damage;
    check.rush_damage = snapshot.player_board_damage.rush_only_damage;
    check.hand = hand_of(state);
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
        take_block(state, block, check);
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
                block.push_back(std::move(*option));
            } else if (auto target = read_target(line); target && !block.empty()) {
                block.back().targets.push_back(std::move(*target));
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
