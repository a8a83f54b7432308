/*
 * Checks the 128-bit hex id helpers: format_hex128 zero-pads each 64-bit half to 16 digits, and
 * ids from random_hex_id, another thread and os_random_hex_id are 32 lowercase hex digits and
 * distinct.
 */
#include "base/random_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace tarnwick {
namespace {

TEST(RandomId, FormatWritesLeadingZerosOfBothHalves) {
    EXPECT_EQ(format_hex128(0, 0), std::string(32, '0'));
    EXPECT_EQ(format_hex128(1, 0xabc),
              "0000000000000001"
              "0000000000000abc");
    EXPECT_EQ(format_hex128(~0ull, ~0ull), std::string(32, 'f'));
}

TEST(RandomId, IdsAreHexAndThreadsDoNotShareASequence) {
    const std::regex hex("^[0-9a-f]{32}$");
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) ids.insert(random_hex_id());
    std::string other_thread;
    std::thread([&] { other_thread = random_hex_id(); }).join();
    ids.insert(other_thread);
    auto os = os_random_hex_id();
    ASSERT_TRUE(os.ok());
    ids.insert(*os);
    // 100 ids from this thread, plus one from another thread and one from the OS, give 102 only if
    // none repeat.
    EXPECT_EQ(ids.size(), 102u);
    for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, hex)) << id;
}

}  // namespace
}  // namespace tarnwick
