#include "files/sizes.h"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdio>

#include "sys_path.h"

namespace lumo {
namespace {

// One decimal, the exact binary value rounded to nearest with ties to the even digit.
std::string one_decimal(double value) {
  double scaled = value * 10.0;             // exact for the values used here (below 2^53 / 10)
  double rounded = std::nearbyint(scaled);  // default rounding mode: half to even
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", rounded / 10.0);
  return buf;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes < kKiB) return std::to_string(bytes) + " B";
  if (bytes < kMiB) return one_decimal(static_cast<double>(bytes) / kKiB) + " KB";
  if (bytes < kGiB) return one_decimal(static_cast<double>(bytes) / kMiB) + " MB";
  return one_decimal(static_cast<double>(bytes) / kGiB) + " GB";
}

std::uint64_t available_space(const std::filesystem::path& path) {
  const auto checked = SysPath::from(path);
  if (path.empty() || !checked) return 0;
  struct statvfs info {};
  if (::statvfs(checked->c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace lumo
