// Working memory that goes back to the system whole, and only when its owner
// says so.
//
// Handing back what the allocator holds free (malloc_trim) empties every
// thread's region at once: each thread's next calls then fault their pages
// in again, hundreds to thousands per call. An arena maps pages of its own,
// hands them out in order and frees nothing one by one: rewinding it makes
// all of it free for the next piece of work without touching the pages, and
// releasing it unmaps them, which costs no other memory of the program
// anything.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace tarnwick {

// A bump allocator over pages mapped for it alone, for use on one thread at
// a time. What it hands out lives until the next rewind() or release().
struct WorkArena final : std::pmr::memory_resource {
    // Pages are mapped this many at a time; a larger block gets a mapping
    // of its own size.
    static constexpr size_t kRegionBytes = size_t{2} << 20;

    WorkArena() = default;
    WorkArena(const WorkArena&) = delete;
    WorkArena& operator=(const WorkArena&) = delete;
    ~WorkArena() override { release(); }

    // Everything handed out is free again; the pages stay mapped, so the next
    // piece of work reuses them without faulting them in.
    void rewind();
    // Everything handed out is free and every page goes back to the system.
    void release();
    // The bytes mapped now.
    size_t mapped_bytes() const;

private:
    struct Region {
        std::byte* base;
        size_t size;
    };

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::vector<Region> regions_;
    // The region blocks are taken from now, and the bytes taken from it.
    size_t current_ = 0;
    size_t used_ = 0;
};

}  // namespace tarnwick
