#include "posix/freed_memory.h"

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
