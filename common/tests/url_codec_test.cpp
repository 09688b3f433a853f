/*
 * Tests url_encode, url_decode and percent_decode. url_encode escapes every byte except unreserved
 * letters, digits and "-._~". url_decode turns '+' into a space, leaves any '%' without two hex
 * digits as literal text, and replaces invalid UTF-8 in the result with U+FFFD. percent_decode
 * decodes the same way but keeps the decoded bytes exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url_codec.h"

namespace lumo {
namespace {

struct Coding {
  std::string in;
  std::string out;
};

TEST(UrlEncode, KeepsOnlyUnreservedBytes) {
  const std::vector<Coding> cases = {
      {"", ""},
      {"Roms/GBA/My Game (USA).gba", "Roms%2FGBA%2FMy%20Game%20%28USA%29.gba"},
      {"a+b~c", "a%2Bb~c"},
      {"\xC3\xA9", "%C3%A9"},
      {"\t", "%09"},
      {"AZaz09-._~", "AZaz09-._~"},
      {std::string("\0\xFF", 2), "%00%FF"},
      {"%?&=#", "%25%3F%26%3D%23"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

// "%%41" keeps the first '%' (it is followed by a '%', not hex) and decodes the rest to "A"; "%+1"
// keeps the '%' but still turns the '+' into a space.
TEST(UrlDecode, PlusPercentAndMalformedEscapes) {
  const std::vector<Coding> cases = {
      {"", ""},
      {"a+b", "a b"},
      {"%20", " "},
      {"%41%4a%4A", "AJJ"},
      {"%2B", "+"},
      {"%G1", "%G1"},
      {"%+1", "% 1"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"%zz%41", "%zzA"},
      {"Roms%2FGBA", "Roms/GBA"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

// Unlike url_decode, bytes that are not valid UTF-8 come back raw instead of as U+FFFD.
TEST(PercentDecode, KeepsTheBytesAsSent) {
  const std::vector<Coding> cases = {
      {"bad%FF.txt", "bad\xFF.txt"},     {"%E2%82", "\xE2\x82"}, {"%C3%A9+x", "\xC3\xA9 x"},
      {"%00%2e", std::string("\0.", 2)}, {"%G1%4", "%G1%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// The round trip holds only for valid UTF-8, since url_decode replaces invalid bytes; the sample
// is bytes 1 to 127 plus multi-byte text.
TEST(UrlCodec, DecodeInvertsEncodeForUtf8Text) {
  std::string all;
  for (int b = 1; b < 0x80; ++b) all.push_back(static_cast<char>(b));
  all += "\xC3\xA9 \xF0\x9F\x8E\xAE Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t/+%";
  EXPECT_EQ(url_decode(url_encode(all)), all);
}

}  // namespace
}  // namespace lumo
