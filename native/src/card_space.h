// Free and total space of the SD card.
#pragma once

#include <cstdint>

namespace lumo {

struct CardSpace {
  std::uint64_t free_bytes = 0;   // blocks available to unprivileged users x fragment size
  std::uint64_t total_bytes = 0;  // total blocks x fragment size
};

// statvfs of the SD card root; (0, 0) when it cannot be read.
CardSpace sd_card_space();

}  // namespace lumo
