// Writing a whole buffer to a blocking descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>

#include "result.h"

namespace lumo {

// Writes every byte, continuing after short writes and signals (EINTR). The error carries the
// errno of the write that failed (ENOSPC for a full card, EPIPE for a closed peer, EAGAIN for a
// non-blocking descriptor that would block).
Status write_all(int fd, std::string_view data);
Status write_all(int fd, const void* data, std::size_t size);
// The same loop over `write_some`, which acts as ::write does (the disk seam's writes go here).
Status write_all_through(const std::function<ssize_t(int, const void*, std::size_t)>& write_some,
                         int fd, const void* data, std::size_t size);

}  // namespace lumo
