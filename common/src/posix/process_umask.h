// The process's umask, read without setting it.
#pragma once

#include <sys/types.h>

#include <optional>

namespace lumo {

// Read from /proc (Linux 4.7 and later), never set: the umask is the whole process's, and setting
// it even for a moment would let a file another thread makes then (an upload, a copy) come out
// writable by everyone. Nothing when /proc does not say.
std::optional<mode_t> process_umask();

// True when a file made with `mode` under `umask` (when known) gets exactly that mode, so it need
// not be set again once written: permission bits only, none of which the umask takes away.
bool umask_keeps(mode_t mode, std::optional<mode_t> umask);

}  // namespace lumo
