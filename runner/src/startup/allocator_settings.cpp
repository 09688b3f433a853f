#include "startup/allocator_settings.h"

#include <malloc.h>

namespace lumo {

void tune_allocator() {
  ::mallopt(M_ARENA_MAX, 1);
  // Setting these also stops glibc from raising them on its own after big frees, which would let
  // the heap keep a big reply's memory.
  ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

}  // namespace lumo
