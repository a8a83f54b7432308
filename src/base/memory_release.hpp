// Handing the memory the allocator holds free back to the system.
//
// The allocator keeps what a thread freed for that thread's later use, and
// each thread that allocates much at once gets a region of its own: after a
// piece of work that took tens of megabytes for a moment (a whole
// collection's plan), the program would keep them for as long as it runs.
#pragma once

namespace tarnwick {

// Returns to the system every page the allocator holds free, in every
// thread's region. It walks the free blocks, so call it off the main thread
// and after such work, not after every small allocation.
void release_free_memory();

}  // namespace tarnwick
