// Memory a process has freed stays with its allocator, in every thread's arena, until it is handed
// back; after a reply that needed many megabytes the idle process would otherwise keep them.
#pragma once

namespace lumo {

// Returns the allocator's free memory to the system where it can (a no-op without glibc).
void hand_back_freed_memory();

}  // namespace lumo
