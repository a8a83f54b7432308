// Replays a real Power.log through a fresh parser and state, line by line as
// the watcher hands them over (line ends included).
#pragma once

#include <filesystem>
#include <string>

#include "tracker/parser/parser.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::testing {

struct Replay {
    tracker::PowerParser parser;
    tracker::GameState state = tracker::new_game_state();
    int changed_lines = 0;
};

inline void replay_text(Replay& replay, const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (tracker::parse_line(replay.parser, std::string_view(text).substr(start, end - start), replay.state) ==
            tracker::Effect::SnapshotDue) {
            ++replay.changed_lines;
        }
        start = end;
    }
}

}  // namespace tarnwick::testing
