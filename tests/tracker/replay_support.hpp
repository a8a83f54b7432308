// Replays a real Power.log through a fresh parser and state, line by line as
// the watcher hands them over (line ends included).
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.hpp"
#include "tracker/matches/finalize.hpp"
#include "tracker/parser/parser.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::testing {

struct Replay {
    tracker::PowerParser parser;
    tracker::GameState state = tracker::new_game_state();
    int changed_lines = 0;
};

// Closes matches as the watcher does, so a replayed game leaves its record.
inline void replay_text(Replay& replay, const std::string& text) {
    tracker::set_match_closer(tracker::finalize_match);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (tracker::parse_line(replay.parser, std::string_view(text).substr(start, end - start),
                                replay.state) == tracker::Effect::SnapshotDue) {
            ++replay.changed_lines;
        }
        start = end;
    }
}

// tests/tracker/fixtures/<name>: small logs written by hand in the game's
// line shapes, each showing one case the real logs do not hold.
inline std::string tracker_fixture(const std::string& name) {
    return read_text(source_dir() / "tests" / "tracker" / "fixtures" / name);
}

}  // namespace tarnwick::testing
