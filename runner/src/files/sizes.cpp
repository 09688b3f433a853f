#include "files/sizes.h"

#include <cmath>
#include <cstdio>

#include "fs/free_space.h"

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
  // Empty and NUL-holding paths are refused by query_space; any failure reads as no space.
  const Result<SpaceInfo> space = query_space(path);
  return space ? space->free_bytes : 0;
}

}  // namespace lumo
