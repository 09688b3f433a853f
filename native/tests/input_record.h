// One input event record in this platform's layout (24 bytes on 64-bit, 16 on armv7), which is
// also the explorer's, built for the same processor.
#pragma once

#include <linux/input.h>

#include <cstdint>
#include <string>

namespace lumo::test {

inline std::string input_record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return std::string(reinterpret_cast<const char*>(&event), sizeof(event));
}

}  // namespace lumo::test
