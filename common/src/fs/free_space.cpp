/*
 * Reports the free and total bytes of the file system holding a path, from one statvfs call.
 */
#include "fs/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "posix/errno_text.h"

namespace lumo {

Result<SpaceInfo> query_space(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // An embedded NUL would make c_str pass statvfs a shorter path, so such a path, like an empty
  // one, fails with EINVAL.
  if (text.empty() || text.find('\0') != std::string::npos)
    return os_error("statvfs " + text, EINVAL);
  struct statvfs info {};
  if (::statvfs(text.c_str(), &info) != 0) return os_error("statvfs " + text, errno);
  const auto fragment = static_cast<std::uint64_t>(info.f_frsize);
  return SpaceInfo{static_cast<std::uint64_t>(info.f_bavail) * fragment,
                   static_cast<std::uint64_t>(info.f_blocks) * fragment};
}

}  // namespace lumo
