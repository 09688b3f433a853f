// Settings of the C library's memory allocator for the runner, applied once at start-up.
#pragma once

namespace lumo {

// One allocation arena for all threads (per-thread arenas each keep their peak, such as a worker's
// biggest listing, long after the reply went out), and freed memory kept for reuse up to a few MiB
// instead of being handed back to the kernel after every archive entry (the compressor's state is
// allocated and freed per entry; giving it back each time costs page faults and TLB flushes).
void tune_allocator();

}  // namespace lumo
