// Standard output of the helper, and the watchdogs that may end a run.
//
// Exactly one party ever writes a run's final document: whichever of the
// main flow and a watchdog claims standard output first. A watchdog that
// claims it writes its failure document and ends the process at once; a main
// flow that finds the claim taken writes nothing and waits for that end. So
// two documents can never reach the pipe. A closed pipe ends the helper with
// status 0 (SIGPIPE is ignored).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace scanner {

// Once per process, before anything is written.
void prepare_output();

// The main flow takes standard output for good; returns false when a
// watchdog already holds it (the caller then must not write).
bool claim_output();

// Writes all bytes to standard output in one go where the pipe allows; a
// closed pipe ends the process with status 0.
void write_output(std::string_view bytes);

// Ends the process with status 0 after everything written reached the pipe.
[[noreturn]] void finish();

// Claims standard output, writes the failure document with this code and
// message and a line end, and ends the process with status 0. Callable from
// any thread; when another party holds the output it only waits for the end.
[[noreturn]] void exitWithError(const std::string& code, const std::string& message);

// A watchdog: after `delay` it ends the run through exitWithError with its
// code and message, unless cancelled first. Cancelling is safe at any time;
// once cancel() has returned the watchdog either never fires, or has already
// claimed the output (and the main flow's own writes are then refused).
struct Watchdog {
    struct State;
    std::shared_ptr<State> state;
    void cancel() const;
};

Watchdog arm_watchdog(std::chrono::milliseconds delay, std::string code, std::string message);

}  // namespace scanner
