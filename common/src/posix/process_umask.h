// The process's umask, read without setting it.
#pragma once

#include <sys/types.h>

#include <optional>

namespace lumo {

// Read from /proc (Linux 4.7 and later), never set: the umask is the whole process's, and setting
// it even for a moment would let a file another thread makes then (an upload, a copy) come out
// writable by everyone. Nothing when /proc does not say.
std::optional<mode_t> process_umask();

}  // namespace lumo
