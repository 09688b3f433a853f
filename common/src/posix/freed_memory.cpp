#include "posix/freed_memory.h"

// Any C library header defines __GLIBC__ under glibc; it must come before the test below.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumo {

void hand_back_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace lumo
