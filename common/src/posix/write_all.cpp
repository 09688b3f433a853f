/*
 * Writes a buffer in full through a pluggable write function, advancing past each partial write.
 */
#include "posix/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "posix/errno_text.h"

namespace lumo {

Status write_all(int fd, const void* data, std::size_t size) {
  return write_all_through(::write, fd, data, size);
}

Status write_all_through(const std::function<ssize_t(int, const void*, std::size_t)>& write_some,
                         int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write_some(fd, next, size);
    if (n < 0) {
      // A write interrupted by a signal is retried with the same pointer and size.
      if (errno == EINTR) continue;
      return os_error("write", errno);
    }
    // A regular file that cannot take another byte reports 0 rather than ENOSPC on some systems.
    if (n == 0) return os_error("write", ENOSPC);
    // For example, 10 bytes written of 100 move next 10 bytes on and leave 90 to go.
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::success();
}

Status write_all(int fd, std::string_view data) {
  return write_all(fd, data.data(), data.size());
}

}  // namespace lumo
