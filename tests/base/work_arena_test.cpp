#include "base/work_arena.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnwick {
namespace {

struct Block {
    size_t bytes;
    size_t alignment;
};

// Small blocks, a page, blocks that fill and pass a region, and alignments
// up to and past a page.
const std::vector<Block> kBlocks = {
    {1, 1},
    {24, 8},
    {64, 64},
    {4096, 4096},
    {WorkArena::kRegionBytes - 100, 16},
    {WorkArena::kRegionBytes * 3 / 2, 16},
    {100, 8192},
    {3, 2},
};

struct Taken {
    uintptr_t at;
    size_t bytes;
};

// Takes every block, writes all of it and checks it is aligned and apart
// from the others.
std::vector<Taken> take_all(WorkArena& arena) {
    std::vector<Taken> taken;
    for (const Block& block : kBlocks) {
        SCOPED_TRACE(::testing::Message() << block.bytes << " bytes aligned to " << block.alignment);
        void* p = arena.allocate(block.bytes, block.alignment);
        const auto at = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(at % block.alignment, 0u);
        std::memset(p, 0xA5, block.bytes);
        for (const Taken& other : taken)
            EXPECT_TRUE(at + block.bytes <= other.at || other.at + other.bytes <= at);
        taken.push_back(Taken{at, block.bytes});
    }
    return taken;
}

TEST(WorkArena, HandsOutAlignedBlocksApartAndReusesItsPagesAfterARewind) {
    WorkArena arena;
    EXPECT_EQ(arena.mapped_bytes(), 0u);
    const std::vector<Taken> first = take_all(arena);
    const size_t mapped = arena.mapped_bytes();
    EXPECT_GE(mapped, WorkArena::kRegionBytes * 5 / 2);

    // The same blocks again take the same places, and no new pages.
    arena.rewind();
    const std::vector<Taken> again = take_all(arena);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i].at, first[i].at) << i;
    EXPECT_EQ(arena.mapped_bytes(), mapped);

    // Released, it holds no page, and it maps anew when asked again.
    arena.release();
    EXPECT_EQ(arena.mapped_bytes(), 0u);
    take_all(arena);
    EXPECT_GT(arena.mapped_bytes(), 0u);
}

}  // namespace
}  // namespace tarnwick
