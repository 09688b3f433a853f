/*
 * Checks the two ways a button is found: `button_from_word` parses a key word, and
 * `button_from_key_code` maps a Linux input event code. The word test lists each accepted spelling
 * and alias, then case and surrounding white space, then inputs that must give no button. The
 * key-code test walks every 16-bit code, so any code mapped by mistake also fails.
 */
#include "platform/buttons.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <map>
#include <optional>
#include <string>

namespace lumo {
namespace {

using namespace std::string_literals;

// A case pairs an input with its expected result, and nullopt means no button. Several words share
// one button: CONFIRM is A, MENU is Start, and L2, R2 and FILTER all give Filter.
TEST(ButtonFromWord, KeyWordsAndTheirSpellings) {
  struct Case {
    std::string text;
    std::optional<Button> button;
  };
  const Case cases[] = {
      // The 21 key words as written.
      {"UP", Button::Up},
      {"DOWN", Button::Down},
      {"LEFT", Button::Left},
      {"RIGHT", Button::Right},
      {"A", Button::A},
      {"CONFIRM", Button::A},
      {"B", Button::B},
      {"CANCEL", Button::B},
      {"X", Button::X},
      {"Y", Button::Y},
      {"L1", Button::L1},
      {"PAGEUP", Button::L1},
      {"R1", Button::R1},
      {"PAGEDOWN", Button::R1},
      {"L2", Button::Filter},
      {"R2", Button::Filter},
      {"FILTER", Button::Filter},
      {"START", Button::Start},
      {"MENU", Button::Start},
      {"SELECT", Button::Select},
      {"EXIT", Button::Exit},
      // Case and white space around the word.
      {"up", Button::Up},
      {"uP", Button::Up},
      {"  up ", Button::Up},
      {"\tup\n", Button::Up},
      {"up\r\n", Button::Up},
      {"confirm", Button::A},
      {"pagedown", Button::R1},
      {"l2", Button::Filter},
      {"r2", Button::Filter},
      {"filter", Button::Filter},
      {"menu", Button::Start},
      {" \v\fexit\f", Button::Exit},
      {"\u00A0\u3000select\u2028\u0085", Button::Select},  // Unicode white space
      {"\u017Felect", Button::Select},                     // long s upper-cases to S
      // Nothing.
      {"", std::nullopt},
      {"   \t\n", std::nullopt},
      {"up down", std::nullopt},
      {"upx", std::nullopt},
      {"ENTER", std::nullopt},
      {"HOME", std::nullopt},
      {"l3", std::nullopt},
      {"R3", std::nullopt},
      {"up\0"s, std::nullopt},
      {"\0up"s, std::nullopt},
      {"u p", std::nullopt},
      {"\u200Bup", std::nullopt},  // ZWSP is not white space
      {"\xFFup", std::nullopt},
  };
  // The streamed text quotes the failing input, since every case fails on this same line.
  for (const auto& c : cases) {
    EXPECT_EQ(button_from_word(c.text), c.button) << "'" << c.text << "'";
  }
}

// The map lists every code expected to give a button. Every code not in it must give nullopt, so a
// new mapping has to be added here too.
TEST(ButtonFromKeyCode, MapsTheControlsAndNothingElse) {
  const std::map<std::uint16_t, Button> mapped = {
      {KEY_UP, Button::Up},         {KEY_DOWN, Button::Down},  {KEY_LEFT, Button::Left},
      {KEY_RIGHT, Button::Right},   {KEY_ENTER, Button::A},    {BTN_EAST, Button::A},
      {KEY_ESC, Button::B},         {BTN_SOUTH, Button::B},    {BTN_WEST, Button::X},
      {BTN_NORTH, Button::Y},       {BTN_TL, Button::L1},      {BTN_TR, Button::R1},
      {BTN_TL2, Button::Filter},    {BTN_TR2, Button::Filter}, {BTN_START, Button::Start},
      {BTN_SELECT, Button::Select}, {BTN_MODE, Button::Exit},
  };
  // The counter is 32-bit because a 16-bit one could never pass 0xFFFF, so `code <= 0xFFFF` would
  // loop forever. The loop covers all 65536 codes.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    const auto it = mapped.find(static_cast<std::uint16_t>(code));
    const std::optional<Button> expected =
        it == mapped.end() ? std::nullopt : std::optional<Button>(it->second);
    // ASSERT stops at the first wrong code instead of reporting thousands of failures.
    ASSERT_EQ(button_from_key_code(static_cast<std::uint16_t>(code)), expected) << code;
  }
}

}  // namespace
}  // namespace lumo
