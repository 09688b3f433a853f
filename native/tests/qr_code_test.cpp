/*
 * Tests QR code encoding and drawing. It checks the smallest version chosen at error-correction
 * level M, compares the chosen segmentation against a brute-force search for the fewest bits, and
 * verifies how the drawing scales modules and lays out the white square. It also covers clipping
 * at the buffer's edges and rejection of data that is too long. Where zbar is available, a real
 * reader decodes the drawn codes from the back buffer and must return each text exactly.
 */
#include "draw/qr_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "draw/graphics.h"

#if defined(LUMO_HAVE_ZBAR)
#include <zbar.h>
#endif

namespace lumo {
namespace {

constexpr Colour kWhite = 0xFFFFFFFF;
constexpr Colour kDark = 0xFF000000;

// A 1024 x 768 buffer with rows of 4096 bytes (four per pixel) and no mapping; the tests read its
// pixels and its back buffer.
Framebuffer full_screen() {
  return Framebuffer::with_mapping(1024, 768, 4096, nullptr, 0);
}

std::string share_link(const std::string& encoded_path) {
  return "http://192.168.1.42:8866/share?path=" + encoded_path;
}

// Pads a long share link to exactly 300 bytes: the padding character depends on the current
// length, so at length 293 it is "abcdefghij"[3] = 'd', and ".gba" adds the last four bytes.
std::string url_of_300_bytes() {
  std::string url =
      share_link("Roms%2FGBA%2FPokemon%20-%20Emerald%20Version%20%28USA%2C%20Europe%29");
  url += "%2Fsaves%2F";
  while (url.size() < 296) url += "abcdefghij"[url.size() % 10];
  url += ".gba";
  return url;
}

const std::string kWifiText = "WIFI:S:Lumo-TrimUI-Share;T:nopass;;";

#if defined(LUMO_HAVE_ZBAR)
// Every QR code a real reader finds in the back buffer.
std::vector<std::string> decode(const Framebuffer& fb) {
  using namespace zbar;  // the C interface, which zbar.h places in this namespace for C++
  std::vector<std::uint8_t> grey(fb.width() * fb.height());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const Colour c = fb.back_buffer()[i];
    const unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Integer luma with weights 299, 587 and 114 per thousand, which turns the colour back buffer
    // into the 8-bit greyscale image the scanner reads.
    grey[i] = static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // All symbologies are switched off first and only QR is enabled again, so another barcode type
  // can never appear among the results.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  // Y800 is zbar's format for one greyscale byte per pixel, which matches the layout of `grey`.
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(fb.width()), static_cast<unsigned>(fb.height()));
  // No cleanup handler is given because the vector owns the pixels; the image is destroyed before
  // the vector goes out of scope.
  zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
  zbar_scan_image(scanner, image);
  std::vector<std::string> found;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s != nullptr;
       s = zbar_symbol_next(s)) {
    // The data is taken together with its length, so bytes such as NUL survive into the string.
    found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return found;
}
#endif

// The version read back from the drawing: the first dark pixel on the diagonal from the corner is
// the finder pattern's corner at 2 modules, and the white square is (n + 4) modules wide.
[[maybe_unused]] int drawn_version(const Framebuffer& fb, int x, int y, int total) {
  // The walk assumes a dark pixel lies on the diagonal. For version 2 at 9 px per module, d = 18
  // gives a module of 9, and a total of 261 gives n = 29 - 4 = 25, so the version is (25 - 17) / 4
  // = 2.
  int d = 0;
  while (fb.pixel(x + d, y + d) != kDark) ++d;
  const int module = d / 2;
  const int n = total / module - 4;
  return (n - 17) / 4;
}

TEST(QrCode, RealReaderDecodesTheScreensTexts) {
#if !defined(LUMO_HAVE_ZBAR)
  GTEST_SKIP() << "zbar (libzbar-dev) is only installed for the host; decoding is checked there";
#else
  const std::vector<std::string> texts = {
      share_link("Roms%2FGBA%2FPokemon%20Emerald.gba"),
      share_link("Roms%2FPS%2FFinal%20Fantasy%20VII%20%28Disc%201%29.chd"),
      "http://192.168.43.1:8866/?tab=apps",
      url_of_300_bytes(),
      kWifiText,
  };
  ASSERT_EQ(texts[3].size(), 300u);
  for (const auto& text : texts) {
    const auto symbol = encode_qr_code(text);
    ASSERT_TRUE(symbol.ok()) << text;
    // Each text is drawn at two sizes, and neither may produce a square larger than the size asked
    // for.
    for (const int size : {280, 260}) {
      Framebuffer fb = full_screen();
      const auto drawn = draw_qr_code(fb, text, 372, 244, size);
      ASSERT_TRUE(drawn.ok()) << text;
      EXPECT_LE(*drawn, size);
      // The version read back from the pixels must match the encoder's, which ties the drawn
      // module size to the chosen symbol.
      EXPECT_EQ(drawn_version(fb, 372, 244, *drawn), symbol->version) << text;
      EXPECT_EQ(decode(fb), std::vector<std::string>{text}) << text << " at size " << size;
    }
  }
#endif
}

TEST(QrCode, SmallestVersionAtLevelM) {
  struct Case {
    std::string text;
    int version;
  };
  const std::vector<Case> cases = {
      {std::string(20, 'q'), 2},   // 20 bytes: more than version 1 holds (14)
      {std::string(14, 'q'), 1},   // version 1-M holds 14 bytes
      {std::string(100, '7'), 3},  // numeric: 101 digits fit version 3-M
      {std::string(101, '7'), 3},
      {std::string(102, '7'), 4},
      {std::string(2331, 'q'), 40},      // byte capacity of version 40-M
      {"HTTP://192.168.1.42:8866/", 2},  // 25 alphanumeric characters (version 1-M holds 20)
      {"", 1},
  };
  for (const auto& c : cases) {
    const auto symbol = encode_qr_code(c.text);
    ASSERT_TRUE(symbol.ok()) << c.text.size();
    EXPECT_EQ(symbol->version, c.version) << c.text.substr(0, 30) << " (" << c.text.size() << ")";
    // A symbol's side grows by four modules per version, from 21 at version 1.
    EXPECT_EQ(symbol->size, 17 + 4 * symbol->version);
  }
  // Never larger than byte mode alone, and smaller where digits allow it.
  for (const auto& text : {share_link("Roms%2FGBA"), url_of_300_bytes(), kWifiText}) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The same text encoded by qrcodegen in byte mode alone at level M gives the upper bound for
    // the version.
    const int byte_version =
        qrcodegen::QrCode::encodeBinary(bytes, qrcodegen::QrCode::Ecc::MEDIUM).getVersion();
    EXPECT_LE(encode_qr_code(text)->version, byte_version) << text;
  }
  // One hundred digits fit version 3 in numeric mode but need a larger version as bytes.
  EXPECT_LT(encode_qr_code(std::string(100, '7'))->version,
            qrcodegen::QrCode::encodeBinary(std::vector<std::uint8_t>(100, '7'),
                                            qrcodegen::QrCode::Ecc::MEDIUM)
                .getVersion());
}

// The fewest bits over every way of cutting the data into segments, tried one cut at a time.
int fewest_bits(const std::string& data, int version) {
  // best[i] holds the fewest bits that can encode data[i..n), found by trying each first segment
  // data[i..j) in byte mode and, where the characters allow it, in numeric and alphanumeric mode.
  // best[n] = 0, and i counts down from n - 1 to 0.
  const std::size_t n = data.size();
  std::vector<long> best(n + 1, std::numeric_limits<long>::max());
  best[n] = 0;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = i + 1; j <= n; ++j) {
      const std::string part = data.substr(i, j - i);
      std::vector<qrcodegen::QrSegment> options = {
          qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end()))};
      if (qrcodegen::QrSegment::isNumeric(part.c_str())) {
        options.push_back(qrcodegen::QrSegment::makeNumeric(part.c_str()));
      }
      if (qrcodegen::QrSegment::isAlphanumeric(part.c_str())) {
        options.push_back(qrcodegen::QrSegment::makeAlphanumeric(part.c_str()));
      }
      for (const auto& seg : options) {
        const int bits = qrcodegen::QrSegment::getTotalBits({seg}, version);
        // A negative total means the segment's length does not fit that version's character-count
        // field. The max value marks a suffix that has no encoding, and adding to it would
        // overflow.
        if (bits >= 0 && best[j] != std::numeric_limits<long>::max()) {
          best[i] = std::min(best[i], bits + best[j]);
        }
      }
    }
  }
  return static_cast<int>(best[0]);
}

TEST(QrCode, SegmentationIsShortest) {
  // A fixed seed makes the random texts the same on every run.
  std::mt19937 random(20261214);
  // Digits suit numeric mode, and digits, capitals and ":/.%-" suit alphanumeric mode; lowercase
  // letters, '?', '=' and '&' only fit byte mode.
  const std::string alphabet = "0123456789ABCZ:/.%-az?=&";
  std::vector<std::string> texts = {"a1",
                                    "123abc",
                                    "ABC123abc",
                                    "00000000a",
                                    "http://10.0.0.1:8866/",
                                    share_link("Roms%2FGBA%2F0123456789.gba"),
                                    kWifiText};
  for (int k = 0; k < 150; ++k) {
    std::string s(1 + random() % 40, ' ');
    // Runs of one class make switching worth it sometimes and not at other times.
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Two times in three the previous character is repeated, which builds the runs of one class.
      s[i] = (i > 0 && random() % 3 != 0) ? s[i - 1] : alphabet[random() % alphabet.size()];
    }
    texts.push_back(s);
  }
  for (const auto& text : texts) {
    // One version from each band of character-count field widths in the QR standard: 1 to 9, 10 to
    // 26, and 27 to 40.
    for (const int version : {1, 10, 27}) {
      const auto segments = shortest_qr_segments(text, version);
      std::string joined;
      for (const auto& seg : segments) EXPECT_GT(seg.getNumChars(), 0);
      // The segmentation must reach exactly the minimum found by the exhaustive search, not merely
      // a valid encoding.
      EXPECT_EQ(qrcodegen::QrSegment::getTotalBits(segments, version), fewest_bits(text, version))
          << "\"" << text << "\" at version " << version;
    }
  }
}

TEST(QrCode, ModuleSizeAndLayout) {
  const std::string twenty(20, 'q');
  {
    // Version 2 (25 modules): 280 / 29 = 9 px per module, 261 px in all.
    Framebuffer fb = full_screen();
    const auto drawn = draw_qr_code(fb, twenty, 100, 50, 280);
    ASSERT_TRUE(drawn.ok());
    EXPECT_EQ(*drawn, 261);
    // The finder pattern starts two modules in, at 18 px, and both of the pixels just before it
    // belong to the white quiet zone.
    EXPECT_EQ(fb.pixel(100 + 18, 50 + 18), kDark);  // top-left finder pattern's first module
    EXPECT_EQ(fb.pixel(100 + 17, 50 + 18), kWhite);
    EXPECT_EQ(fb.pixel(100 + 18, 50 + 17), kWhite);
    EXPECT_EQ(fb.pixel(100 + 18 + 7 * 9 - 1, 50 + 18), kDark);  // finder pattern: 7 modules
    EXPECT_EQ(fb.pixel(100 + 18 + 7 * 9, 50 + 18), kWhite);
    EXPECT_EQ(fb.pixel(100, 50), kBackgroundColour);  // rounded corner of the white square
    EXPECT_EQ(fb.pixel(100 + 130, 50), kWhite);
    EXPECT_EQ(fb.pixel(100 + 260, 50 + 130), kWhite);
    // The square spans 0 to 260, so column 261 is back to the screen's background.
    EXPECT_EQ(fb.pixel(100 + 261, 50 + 130), kBackgroundColour);
    EXPECT_EQ(fb.pixel(100 + 130, 50 + 261), kBackgroundColour);
  }
  struct Case {
    std::string text;
    std::int32_t size;
    std::int32_t total;
  };
  // "q" is version 1, which is 21 modules plus 4 for the margin, giving 25. A size of 174 floors
  // to 6 px per module, giving 150. The twenty-byte text at 260 floors to 8 px, giving 8 x 29 =
  // 232.
  const std::vector<Case> cases = {
      {"q", 10, 25},  // too small: one pixel per module, larger than asked
      {"q", 0, 25},
      {"q", -40, 25},
      {"q", 25 * 6, 150},  // an exact multiple is used in full
      {"q", 25 * 6 + 24, 150},
      {twenty, 260, 261 - 29},
  };
  for (const auto& c : cases) {
    Framebuffer fb = full_screen();
    const auto drawn = draw_qr_code(fb, c.text, 10, 10, c.size);
    ASSERT_TRUE(drawn.ok());
    EXPECT_EQ(*drawn, c.total) << c.size;
  }
}

TEST(QrCode, PartlyOutsideTheBufferIsClipped) {
  Framebuffer fb = full_screen();
  const auto drawn = draw_qr_code(fb, std::string(20, 'q'), -100, 700, 280);
  ASSERT_TRUE(drawn.ok());
  EXPECT_EQ(*drawn, 261);
  EXPECT_EQ(fb.pixel(0, 767), kWhite);  // the bottom quiet zone lies below the buffer
  // The square covers columns -100 to 160, so column 161 is outside it.
  EXPECT_EQ(fb.pixel(161, 767), kBackgroundColour);
  // These positions are so far out that adding the square's width to them would overflow 32 bits.
  // Each call must still succeed and leave every pixel unchanged.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {INT32_MIN, INT32_MIN}, {INT32_MAX - 10, 5}, {5, INT32_MAX - 10}}) {
    Framebuffer other = full_screen();
    EXPECT_TRUE(draw_qr_code(other, "clipped away", x, y, 280).ok());
    EXPECT_EQ(other.back_buffer(), full_screen().back_buffer());
  }
}

TEST(QrCode, DataTooLongDrawsNothing) {
  Framebuffer fb = full_screen();
  // 2332 bytes is one more than the byte capacity of version 40-M. The call fails with this
  // message and the buffer stays untouched, while 2331 bytes still draws.
  const auto drawn = draw_qr_code(fb, std::string(2332, 'q'), 10, 10, 280);
  ASSERT_FALSE(drawn.ok());
  EXPECT_EQ(drawn.error().message, "data too long");
  EXPECT_EQ(fb.back_buffer(), full_screen().back_buffer());
  EXPECT_TRUE(draw_qr_code(fb, std::string(2331, 'q'), 10, 10, 280).ok());
}

}  // namespace
}  // namespace lumo
