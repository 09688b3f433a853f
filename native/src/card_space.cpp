/*
 * Reads the SD card root with statvfs and turns its block counts into free and total bytes.
 */
#include "card_space.h"

#include <sys/statvfs.h>

#include "device_paths.h"

namespace lumo {

CardSpace sd_card_space() {
  struct statvfs stats {};
  if (::statvfs(sd_card_root().c_str(), &stats) != 0) return {};
  // Counts are widened to 64 bits before multiplying, so a large card's byte total does not wrap.
  const auto fragment = static_cast<std::uint64_t>(stats.f_frsize);
  return {static_cast<std::uint64_t>(stats.f_bavail) * fragment,
          static_cast<std::uint64_t>(stats.f_blocks) * fragment};
}

}  // namespace lumo
