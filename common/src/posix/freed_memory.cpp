#include "posix/freed_memory.h"

// Any C library header defines __GLIBC__ under glibc; it must come before the test below.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under AddressSanitizer its own allocator serves every allocation and glibc's is never set up;
// malloc_trim would set it up from whichever threads call it first, at once, and crash.
#if defined(__SANITIZE_ADDRESS__)
#define LUMO_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_OWN_ALLOCATOR 1
#endif
#endif

namespace lumo {

void hand_back_freed_memory() {
#if defined(__GLIBC__) && !defined(LUMO_OWN_ALLOCATOR)
  ::malloc_trim(0);
#endif
}

}  // namespace lumo
