/*
 * Reads a file whole into a string through one descriptor, refusing anything that is not a regular
 * file.
 */
#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace lumo {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets opening a FIFO return at once instead of waiting for a writer; fstat then
  // turns it away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      data.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return data;
    } else if (errno != EINTR) {
      // Any error but EINTR gives nothing, and whatever was read so far is dropped.
      return std::nullopt;
    }
  }
}

}  // namespace lumo
