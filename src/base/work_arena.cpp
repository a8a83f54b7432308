#include "base/work_arena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tarnwick {
namespace {

size_t page_bytes() {
    static const size_t bytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

size_t round_up(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

void* WorkArena::do_allocate(size_t bytes, size_t alignment) {
    // Regions already mapped are taken in order; a block that does not fit
    // in what is left of one goes on to the next.
    for (; current_ < regions_.size(); ++current_, used_ = 0) {
        const Region& region = regions_[current_];
        const auto start = reinterpret_cast<uintptr_t>(region.base);
        const uintptr_t at = round_up(start + used_, alignment);
        if (at + bytes <= start + region.size) {
            used_ = at + bytes - start;
            return reinterpret_cast<void*>(at);
        }
    }
    // Pages are page-aligned: only a larger alignment needs room to move.
    const size_t slack = alignment > page_bytes() ? alignment : 0;
    const size_t size = std::max(kRegionBytes, round_up(bytes + slack, page_bytes()));
    regions_.reserve(regions_.size() + 1);
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    regions_.push_back(Region{static_cast<std::byte*>(mapped), size});
    current_ = regions_.size() - 1;
    used_ = 0;
    return do_allocate(bytes, alignment);
}

void WorkArena::rewind() {
    current_ = 0;
    used_ = 0;
}

void WorkArena::release() {
    for (const Region& region : regions_) ::munmap(region.base, region.size);
    regions_.clear();
    rewind();
}

size_t WorkArena::mapped_bytes() const {
    size_t total = 0;
    for (const Region& region : regions_) total += region.size;
    return total;
}

}  // namespace tarnwick
