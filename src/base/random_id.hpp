// Random identifiers written as 32 lower-case hexadecimal digits: the usage
// session id, usage event ids and a fresh installation id come from a fast
// per-thread generator; ids that persist across launches (the telemetry
// client id) come from the operating system's random source instead, so two
// installations started at the same moment can never share one.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace tarnwick {

// The 128-bit number (high << 64) | low as exactly 32 lower-case hexadecimal
// digits, leading zeros written out.
std::string format_hex128(uint64_t high, uint64_t low);

// One 64-bit draw of the calling thread's generator (wyrand), seeded on the
// thread's first draw from the monotonic clock and the thread's identity.
uint64_t thread_random_u64();

// Two draws of the calling thread's generator: the first gives the first 16
// digits, the second the last 16.
std::string random_hex_id();

// 16 bytes from the operating system's random source (getrandom), as 32
// lower-case hexadecimal digits; fails with the system's error text.
Result<std::string> os_random_hex_id();

}  // namespace tarnwick
