// Free and total space of the file system holding a path.
#pragma once

#include <cstdint>
#include <filesystem>

#include "result.h"

namespace lumo {

struct SpaceInfo {
  std::uint64_t free_bytes = 0;   // blocks available to unprivileged users x fragment size
  std::uint64_t total_bytes = 0;  // total blocks x fragment size
};

// statvfs of `path`; the error carries the errno (ENOENT for a missing path).
Result<SpaceInfo> query_space(const std::filesystem::path& path);

}  // namespace lumo
