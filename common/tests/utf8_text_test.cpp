/*
 * Tests the UTF-8 helpers. Lossy repair is checked to replace each maximal invalid subpart with
 * one U+FFFD, with validity, repair and code-point walking required to agree on every case. The
 * tests also cover decoding with position advance, encoding at every length boundary, the exact
 * set of Unicode white space and trimming by it, and cutting text to a byte limit without
 * splitting a character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8_text.h"

namespace lumo {
namespace {

// The UTF-8 encoding of U+FFFD, the replacement each invalid unit becomes.
const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

// A lead byte followed by fitting continuation bytes that stop early counts as one unit: a
// truncated three- or four-byte sequence gives one replacement. A byte that can never start a
// sequence, or whose next byte falls outside the range its lead allows (overlong, surrogate, above
// U+10FFFF), is a unit of its own, so those cases give one replacement per byte.
TEST(LossyUtf8, ReplacesEachMaximalSubpart) {
  const std::vector<LossyCase> cases = {
      {"empty", "", ""},
      {"ascii", "Roms/GBA", "Roms/GBA"},
      {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
      {"valid U+FFFD kept", kFffd, kFffd},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + kFffd + "b"},
      {"two continuations", "\x80\xBF", repeat(kFffd, 2)},
      {"bytes never valid", "\xC0\xC1\xF5\xFF", repeat(kFffd, 4)},
      {"overlong two-byte", "\xC0\xAF", repeat(kFffd, 2)},
      {"overlong three-byte", "\xE0\x80\xAF", repeat(kFffd, 3)},
      {"surrogate", "\xED\xA0\x80", repeat(kFffd, 3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", repeat(kFffd, 4)},
      {"truncated three-byte is one unit",
       "\xE2\x82"
       "x",
       kFffd + "x"},
      {"truncated four-byte is one unit",
       "\xF0\x9F\x8E"
       "x",
       kFffd + "x"},
      {"truncated at the end", "ab\xF0\x9F\x8E", "ab" + kFffd},
      {"lead then lead", "\xE2\xE2\x82\xAC", kFffd + "\xE2\x82\xAC"},
      // The W3C/WHATWG example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"mixed example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.name;
    // Text is valid exactly when repair leaves it unchanged; this holds because a valid U+FFFD is
    // kept rather than counted as damage.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
    // Walking the bytes code point by code point gives the same characters.
    std::string walked;
    for (char32_t cp : to_code_points(c.in)) append_utf8(walked, cp);
    EXPECT_EQ(walked, c.out) << c.name;
  }
}

// Each call yields one code point and moves pos past the bytes it used. The positions 1, 3, 6, 10
// follow from sequences of 1, 2, 3 and 4 bytes, and the invalid last byte uses one byte and yields
// U+FFFD. At the end the call returns false with pos left at the text's size.
TEST(NextCodePoint, DecodesAndAdvances) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE\xFF";
  std::size_t pos = 0;
  char32_t cp = 0;
  std::vector<std::pair<char32_t, std::size_t>> seen;
  while (next_code_point(text, pos, cp)) seen.emplace_back(cp, pos);
  const std::vector<std::pair<char32_t, std::size_t>> expected = {
      {U'A', 1}, {0xE9, 3}, {0x20AC, 6}, {0x1F3AE, 10}, {0xFFFD, 11}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(pos, text.size());
}

// The largest and smallest code point of each encoded length. Output starts as "x" to prove the
// bytes are appended, not assigned. A surrogate or a value above U+10FFFF is written as U+FFFD.
TEST(AppendUtf8, EncodesEveryLength) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, kFffd},
      {0x110000, kFffd},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
  }
}

// Scans the whole code space, so an extra code point counted as white space fails the test as
// surely as a missing one.
TEST(UnicodeWhiteSpace, ExactlyThe25Characters) {
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_unicode_white_space(cp)) found.push_back(cp);
  }
  EXPECT_EQ(found, white);
  // Not white space despite looking like it: NUL, zero-width space, BOM, U+180E.
  for (char32_t cp : {0x00, 0x1C, 0x200B, 0xFEFF, 0x180E}) EXPECT_FALSE(is_unicode_white_space(cp));
}

// Trimming decodes code points, so a lone 0xA0 byte is invalid rather than U+00A0. Invalid or
// truncated bytes are not white space and stop the trim at that end, and white space inside the
// text is kept.
TEST(TrimUnicodeWhiteSpace, TrimsBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"up", "up"},
      {" up\r\n", "up"},
      {"\xC2\xA0\xE3\x80\x80up\xE2\x80\xA9\xC2\x85", "up"},
      {"\xE1\x9A\x80"
       "a b\xE2\x80\x8A",
       "a b"},
      {"  a \t b  ", "a \t b"},
      {std::string("up\0", 3), std::string("up\0", 3)},  // NUL is not white space
      {"up\xE2\x80\x8B", "up\xE2\x80\x8B"},              // zero-width space stays
      {" \xA0", "\xA0"},                                 // a lone byte A0 is not U+00A0
      {"\x80\x80 ", "\x80\x80"},                         // invalid bytes stop the trim
      {"\xE2\x80 ", "\xE2\x80"},                         // truncated sequence stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

// Character boundaries fall at 0, 1, 3, 6 and 10. The result is the longest prefix ending on a
// boundary that is no longer than max, e.g. max 5 gives 3 bytes and max 100 gives all 10. Each
// invalid byte is a boundary of its own.
TEST(CutAtCharBoundary, NeverSplitsACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE";  // 1 + 2 + 3 + 4 bytes
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {100, 10}};
  for (const auto& [max, len] : cases) {
    EXPECT_EQ(cut_at_char_boundary(text, max), text.substr(0, len)) << max;
  }
  // Invalid bytes count as one character each.
  EXPECT_EQ(cut_at_char_boundary("\x80\x80\x80", 2), "\x80\x80");
}

}  // namespace
}  // namespace lumo
