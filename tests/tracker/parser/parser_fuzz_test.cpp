// The parser against hostile input: random bytes, real log lines cut at
// random places, and real lines with tokens swapped for others. Nothing may
// crash, hang or trip the sanitizers, and the state keeps its invariants.
// Runs for a bounded time; TARNWICK_FUZZ_SEED replays one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/test_support.hpp"
#include "tracker/matches/finalize.hpp"
#include "tracker/parser/parser.hpp"
#include "tracker/state/game_state.hpp"
#include "tracker/test_cards.hpp"

namespace tarnwick::tracker {
namespace {

using Clock = std::chrono::steady_clock;

// Splits every .log fixture into lines that keep their '\n' so that '\r\n' endings reach the
// parser as in a real log. A last line without a newline is kept too: "a\nb" gives "a\n" and "b".
// Files come in directory order, which the filesystem decides.
std::vector<std::string> fixture_lines() {
    std::vector<std::string> lines;
    for (const auto& entry :
         std::filesystem::directory_iterator(testing::source_dir() / "tests/fixtures/logs")) {
        if (entry.path().extension() != ".log") continue;
        std::string text = testing::read_text(entry.path());
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            lines.push_back(text.substr(start, end - start));
            start = end;
        }
    }
    return lines;
}

// Splits on single spaces and drops the empty tokens that runs of spaces make: "a  b" gives {"a",
// "b"}. The spaces are lost, and swap_tokens puts them back when it joins.
std::vector<std::string> tokens_of(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) tokens.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

// Tokens that sit where the parser makes its cuts.
const std::vector<std::string> kSharpTokens = {
    "",
    "[",
    "]",
    "=",
    "id=",
    "id=-2147483648]",
    "id=2147483648",
    "tag=",
    "value=",
    "value=-1",
    "Entity=",
    "Entity=[",
    "player=",
    "player=99999999999",
    "cardId=",
    "CardID=",
    "cardid=CAP_805t",
    "CardID=CAP_805",
    "CAP_805t",
    "CREATE_GAME",
    "BLOCK_START",
    "BLOCK_END",
    "BlockType=POWER",
    "TAG_CHANGE",
    "Entities[",
    "m_chosenEntities",
    "ChoiceType=MULLIGAN",
    "Player=",
    "PlayerID=",
    "PlayerName=",
    "-",
    " - ",
    "GameEntity",
    "UNKNOWN HUMAN PLAYER",
    "COPIED_FROM_ENTITY_ID",
    "tag=ZONE",
    "value=HAND",
    "\xE4\xB8\xAD",
    "\xE3\x80\x80",
    "\xC2",
    "\xE2\x80",
    "\r",
    "HIDE_ENTITY",
    "SHOW_ENTITY",
    "FULL_ENTITY",
    "Creating",
    "ID=",
    "D",
    "12:34:5\xE4\xB8\xAD",
};

// Between 0 and 200 bytes of any value, including NULs and bytes that form no valid UTF-8.
std::string random_bytes(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string line(length(rng), '\0');
    for (char& c : line) c = static_cast<char>(byte(rng));
    return line;
}

// Both cut points lie in [0, size] and are sorted, so the result is either the prefix up to b or
// the slice from a to b, and it may be empty. For a 10-byte line with draws 7 and 3, the result is
// the first 7 bytes or the 4 bytes from offset 3.
std::string cut_line(std::mt19937_64& rng, const std::string& line) {
    if (line.empty()) return line;
    std::uniform_int_distribution<std::size_t> at(0, line.size());
    std::size_t a = at(rng), b = at(rng);
    if (a > b) std::swap(a, b);
    return rng() % 2 ? line.substr(0, b) : line.substr(a, b - a);
}

// Replaces one to three tokens, possibly the same one again. Half the time the new token comes
// from another real line, provided that line has tokens, and otherwise from kSharpTokens. When the
// tokens are joined again, one separator in eight is left out, so neighbouring tokens fuse.
std::string swap_tokens(std::mt19937_64& rng, const std::string& line, const std::string& donor) {
    std::vector<std::string> tokens = tokens_of(line);
    std::vector<std::string> others = tokens_of(donor);
    if (tokens.empty()) return line;
    int swaps = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < swaps; ++i) {
        std::string& target = tokens[rng() % tokens.size()];
        if (!others.empty() && rng() % 2) {
            target = others[rng() % others.size()];
        } else {
            target = kSharpTokens[rng() % kSharpTokens.size()];
        }
    }
    std::string out;
    for (const auto& token : tokens) out += token + (rng() % 8 ? " " : "");
    return out;
}

// ASSERT in a void helper leaves only this function, which is why the loop checks HasFatalFailure
// after calling it.
void check_invariants(const GameState& state) {
    ASSERT_TRUE(state.local_player >= 0 && state.local_player <= 2) << state.local_player;
    std::unordered_set<int32_t> hand(state.starting_hand.begin(), state.starting_hand.end());
    ASSERT_EQ(hand.size(), state.starting_hand.size());
    for (const auto& [id, entity] : state.entities) ASSERT_EQ(entity.id, id);
}

TEST(ParserFuzz, HostileLinesNeverCrashHangOrBreakTheState) {
    testing::install_test_cards(
        {{"CAP_805", "c", "c", 3, "Rare", "SPELL"}, {"CS2_182", "y", "y", 4, "Free", "MINION"}});
    const std::vector<std::string> lines = fixture_lines();
    ASSERT_FALSE(lines.empty());

    // The seed is printed so that a failing run can be repeated by setting TARNWICK_FUZZ_SEED.
    uint64_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("TARNWICK_FUZZ_SEED")) seed = std::strtoull(fixed, nullptr, 10);
    std::cout << "fuzz seed " << seed << " (TARNWICK_FUZZ_SEED replays it)\n";
    std::mt19937_64 rng(seed);

    // The run is bounded by time so that the sanitizer build stays within a
    // minute or so whatever the machine; a plain build only checks briefly.
#if defined(__SANITIZE_ADDRESS__)
    const auto budget = std::chrono::seconds(45);
#else
    const auto budget = std::chrono::seconds(8);
#endif
    // The deadline is checked only between batches, so a run can go past the budget by up to one
    // batch of 2000 lines.
    const auto deadline = Clock::now() + budget;
    uint64_t fed = 0;
    set_match_closer(finalize_match);
    PowerParser parser;
    GameState state = new_game_state();
    std::size_t cursor = 0;
    while (Clock::now() < deadline) {
        for (int batch = 0; batch < 2000; ++batch) {
            // Mostly real lines in order, so the parser reaches deep states,
            // with damaged ones mixed in.
            cursor = (cursor + 1) % lines.size();
            // One line in 5000, on average, jumps to a random position, so that lines also arrive
            // out of their usual context.
            if (rng() % 5000 == 0) cursor = rng() % lines.size();
            const std::string& real = lines[cursor];
            std::string line;
            // Draws 0 to 2 damage the line; the other five draws in eight pass the real line
            // through unchanged.
            switch (rng() % 8) {
                case 0:
                    line = random_bytes(rng);
                    break;
                case 1:
                    line = cut_line(rng, real);
                    break;
                case 2:
                    line = swap_tokens(rng, real, lines[rng() % lines.size()]);
                    break;
                default:
                    line = real;
                    break;
            }
            parse_line(parser, line, state);
            ++fed;
        }
        // Invariants are checked once per batch, not after every line.
        check_invariants(state);
        if (::testing::Test::HasFatalFailure()) {
            std::cout << "failed after " << fed << " lines\n";
            return;
        }
        // A fresh game now and then, so the state does not only grow.
        if (rng() % 50 == 0) {
            parser = PowerParser{};
            state = new_game_state();
        }
    }
    std::cout << "fuzzed " << fed << " lines\n";
    EXPECT_GT(fed, 0u);
}

}  // namespace
}  // namespace tarnwick::tracker
