// Writing a whole buffer to a blocking descriptor.
#pragma once

#include <cstddef>
#include <string_view>

#include "result.h"

namespace lumo {

// Writes every byte, continuing after short writes and signals (EINTR). The error carries the
// errno of the write that failed (ENOSPC for a full card, EPIPE for a closed peer, EAGAIN for a
// non-blocking descriptor that would block).
Status write_all(int fd, std::string_view data);
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace lumo
