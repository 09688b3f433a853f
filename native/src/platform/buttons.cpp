/*
 * Maps the two outside forms of input, key words and Linux key codes, onto Button values by a
 * linear scan of two fixed tables. Several words or codes can share one button, so the tables are
 * many-to-one, and each lookup returns the first matching entry or nothing.
 */
#include "platform/buttons.h"

#include <string>

#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

// One accepted key word, stored upper-case because button_from_word compares it against the
// upper-cased input.
struct KeyWord {
  std::string_view word;
  Button button;
};

// Aliases share a button: CONFIRM with A, CANCEL with B, PAGEUP and PAGEDOWN with the shoulder
// buttons, and L2, R2 and FILTER all with Filter.
constexpr KeyWord kKeyWords[] = {
    {"UP", Button::Up},       {"DOWN", Button::Down},     {"LEFT", Button::Left},
    {"RIGHT", Button::Right}, {"A", Button::A},           {"CONFIRM", Button::A},
    {"B", Button::B},         {"CANCEL", Button::B},      {"X", Button::X},
    {"Y", Button::Y},         {"L1", Button::L1},         {"PAGEUP", Button::L1},
    {"R1", Button::R1},       {"PAGEDOWN", Button::R1},   {"L2", Button::Filter},
    {"R2", Button::Filter},   {"FILTER", Button::Filter}, {"START", Button::Start},
    {"MENU", Button::Start},  {"SELECT", Button::Select}, {"EXIT", Button::Exit},
};

struct KeyCode {
  std::uint16_t code;
  Button button;
};

// Linux key codes (EV_KEY). The south face button is B and the east one A.
constexpr KeyCode kKeyCodes[] = {
    {103, Button::Up},      // KEY_UP
    {108, Button::Down},    // KEY_DOWN
    {105, Button::Left},    // KEY_LEFT
    {106, Button::Right},   // KEY_RIGHT
    {28, Button::A},        // KEY_ENTER
    {305, Button::A},       // BTN_EAST
    {1, Button::B},         // KEY_ESC
    {304, Button::B},       // BTN_SOUTH
    {308, Button::X},       // BTN_WEST
    {307, Button::Y},       // BTN_NORTH
    {310, Button::L1},      // BTN_TL
    {311, Button::R1},      // BTN_TR
    {312, Button::Filter},  // BTN_TL2
    {313, Button::Filter},  // BTN_TR2
    {315, Button::Start},   // BTN_START
    {314, Button::Select},  // BTN_SELECT
    {316, Button::Exit},    // BTN_MODE
};

}  // namespace

std::optional<Button> button_from_word(std::string_view text) {
  // Example: "  confirm\n" trims to "confirm", upper-cases to "CONFIRM" and gives Button::A; an
  // empty or all-space text matches no entry and gives nullopt.
  const std::string word = to_upper_full(trim_unicode_white_space(text));
  for (const auto& entry : kKeyWords) {
    if (entry.word == word) return entry.button;
  }
  return std::nullopt;
}

// Codes not in the table, such as other keyboard keys, give nullopt, and the caller then sends
// nothing.
std::optional<Button> button_from_key_code(std::uint16_t code) {
  for (const auto& entry : kKeyCodes) {
    if (entry.code == code) return entry.button;
  }
  return std::nullopt;
}

}  // namespace lumo
