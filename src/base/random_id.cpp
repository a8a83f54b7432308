/*
 * Makes 128-bit identifiers from two 64-bit numbers. They are drawn either from a per-thread
 * generator, whose state lives in thread-local storage and is seeded on its first draw, or from
 * getrandom. format_hex128 writes both kinds the same way.
 */
#include "base/random_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "base/os_error.hpp"

namespace tarnwick {
namespace {

struct ThreadGenerator {
    uint64_t state = 0;
    bool seeded = false;
};

thread_local ThreadGenerator generator;

// The thread's identity is mixed into the seed so that two threads seeded in
// the same clock tick still draw different sequences.
uint64_t make_seed() {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    uint64_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    uint64_t seed = static_cast<uint64_t>(now) ^ (id * 0x9E3779B97F4A7C15ull);
    // The generator's address differs per thread too, adding one more input that varies between
    // threads.
    seed ^= reinterpret_cast<uintptr_t>(&generator);
    return seed;
}

}  // namespace

std::string format_hex128(uint64_t high, uint64_t low) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    // Fills from the right, four bits per digit, so leading zeros stay as the '0' the string
    // starts with; high gives digits 0 to 15 and low gives 16 to 31.
    for (int i = 15; i >= 0; --i) {
        text[static_cast<size_t>(i)] = kDigits[high & 0xF];
        high >>= 4;
    }
    for (int i = 31; i >= 16; --i) {
        text[static_cast<size_t>(i)] = kDigits[low & 0xF];
        low >>= 4;
    }
    return text;
}

uint64_t thread_random_u64() {
    if (!generator.seeded) {
        generator.state = make_seed();
        generator.seeded = true;
    }
    generator.state += 0xa0761d6478bd642full;
    __uint128_t product =
        static_cast<__uint128_t>(generator.state) * (generator.state ^ 0xe7037ed1a0b428dbull);
    // Folds the full 128-bit product into 64 bits by XORing its upper and lower halves.
    return static_cast<uint64_t>(product >> 64) ^ static_cast<uint64_t>(product);
}

std::string random_hex_id() {
    uint64_t high = thread_random_u64();
    uint64_t low = thread_random_u64();
    return format_hex128(high, low);
}

Result<std::string> os_random_hex_id() {
    unsigned char bytes[16];
    size_t filled = 0;
    // getrandom may return fewer bytes than asked, so the loop keeps filling; EINTR retries and
    // any other failure returns the error text.
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            return make_error(os_error_text(err));
        }
        filled += static_cast<size_t>(n);
    }
    uint64_t high = 0;
    uint64_t low = 0;
    // Bytes are taken big-endian, so the 32 digits read as the 16 bytes in order.
    for (int i = 0; i < 8; ++i) high = (high << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) low = (low << 8) | bytes[i];
    return format_hex128(high, low);
}

}  // namespace tarnwick
