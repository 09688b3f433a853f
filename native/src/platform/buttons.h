// Button codes and the key words outside tools use to name them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo {

enum class Button : std::uint8_t {
  Up = 0,
  Down = 1,
  Left = 2,
  Right = 3,
  A = 4,
  B = 5,
  X = 6,
  Y = 7,
  L1 = 8,
  R1 = 9,
  Filter = 10,
  Start = 11,
  Select = 12,
  Exit = 13,
};

// Trims Unicode white space, upper-cases with the full Unicode mapping and looks the word up.
std::optional<Button> button_from_word(std::string_view text);

// The button of a Linux key code (EV_KEY), if any.
std::optional<Button> button_from_key_code(std::uint16_t code);

}  // namespace lumo
