// Whether the game runs, asked of the system tool pgrep. The tracker needs to
// tell "pgrep ran and found no game" apart from "pgrep could not run": only
// the first may end a match.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::game {

// The process ids of the running game, each once, in the order pgrep printed
// them. Runs `pgrep -i Hearthstone` and, only when that finds nothing,
// `pgrep -i 炉石传说`. The match is a case-insensitive part of the process
// name, so the Windows build's "Hearthstone.exe" under Wine is found too.
// Fails when no run could answer: pgrep could not be
// started, it ended with a status other than 0 (found) or 1 (none found), or
// it did not end within kPgrepTimeout (a process stuck in the kernel can hold
// its read of /proc); it is then ended with whatever it started.
//
// Tests run stand-in games while the machine may run other processes of the
// same names (another test run's stand-ins, a player's own game). When the
// test-only variable TARNWICK_TEST_GAME_ANCESTOR names a process id, only
// processes descending from that process count; a value that is not a process
// id lets none count. Without the variable every match counts.
Result<std::vector<uint32_t>> probe_game_pids();

// How long one pgrep run may take. Every caller looks again a second or two
// later, so a run that takes longer answers nothing anyone still waits for.
inline constexpr std::chrono::milliseconds kPgrepTimeout{3000};

// The same ids, with every failure read as "no game found".
std::vector<uint32_t> find_game_pids();

// What a finished child process left: its exit status and standard output.
struct ProgramOutput {
    int exit_status = 0;
    std::string standard_output;
};

// Runs a program found through PATH with these arguments, standard input and
// standard error on /dev/null, and collects its standard output. Fails when
// it cannot be started, when it cannot be waited for, or when a signal ended
// it. With a time-out the program leads a process group of its own, and a
// run that passes the time-out is ended with its group and fails.
Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The ids in pgrep's output: every line that, trimmed of white space, is an
// unsigned 32-bit decimal number (a leading "+" allowed), each id once.
std::vector<uint32_t> parse_pid_lines(const std::string& output);

}  // namespace tarnwick::game
