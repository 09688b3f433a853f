#include "draw/text_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "draw/graphics.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr Colour kBlack = 0xFF000000;
constexpr Colour kWhiteInk = 0xFFFFFFFF;

class TextTest : public ::testing::Test {
 protected:
  Framebuffer fb = Framebuffer::with_mapping(320, 120, 320 * 4, nullptr, 0);
  TextRenderer renderer = TextRenderer::create(fb).value();

  void clear() { fb.clear(kBlack); }

  // Rows and columns that hold any non-black pixel, as [first, last]; -1 when nothing is drawn.
  struct Box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  };
  Box painted() const {
    Box b;
    for (std::size_t y = 0; y < fb.height(); ++y) {
      for (std::size_t x = 0; x < fb.width(); ++x) {
        if (fb.pixel(x, y) == kBlack) continue;
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        if (b.x0 < 0 || xi < b.x0) b.x0 = xi;
        if (b.y0 < 0 || yi < b.y0) b.y0 = yi;
        b.x1 = std::max(b.x1, xi);
        b.y1 = std::max(b.y1, yi);
      }
    }
    return b;
  }
};

TEST(EmbeddedFont, IsDejaVuSansBold237) {
  const auto font = embedded_font();
  ASSERT_EQ(font.size(), 708920u);
  // The TrueType signature and the version string of the name table.
  EXPECT_EQ(font[0], 0x00);
  EXPECT_EQ(font[1], 0x01);
  const std::string bytes(font.begin(), font.end());
  EXPECT_NE(bytes.find("Version 2.37"), std::string::npos);
}

TEST(EmbeddedFont, BytesThatAreNoFontGiveTheLoadError) {
  Framebuffer fb = Framebuffer::with_mapping(8, 8, 32, nullptr, 0);
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      {0x00, 0x01, 0x00, 0x00},
      std::vector<std::uint8_t>(64, 0xAB),
      {0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0},  // 64 tables, none present
  };
  for (const auto& bytes : inputs) {
    auto result = TextRenderer::create_from_bytes(fb, bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message.rfind("Failed to load embedded font", 0), 0u)
        << result.error().message;
  }
}

TEST(GlyphSizeKey, TenthsOfAPixelTruncated) {
  struct Case {
    float px;
    std::uint32_t key;
  };
  const Case cases[] = {
      {14.0f, 140}, {14.05f, 140}, {14.5f, 145},
      {14.1f, 141}, {18.0f, 180},  {0.0f, 0},
      {-3.0f, 0},   {0.05f, 0},    {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_size_key(c.px), c.key) << c.px;
}

TEST_F(TextTest, BaselineFromAscentAndUnitsPerEm) {
  EXPECT_NEAR(renderer.baseline_offset(16.0f), 1901.0f * 16.0f / 2048.0f, 1e-4);
  EXPECT_NEAR(renderer.baseline_offset(16.0f), 14.85f, 0.01f);
}

TEST_F(TextTest, CapitalTopTwelvePixelsAboveBaselineIsDrawnThreeRowsDown) {
  clear();
  renderer.draw_text("H", 10, 20, kWhiteInk, 16.0f);
  const CachedGlyph* h = renderer.cached_glyph(U'H', 16.0f);
  ASSERT_NE(h, nullptr);
  // Cap height 1493/2048 x 16 = 11.66 px, so the bitmap top lies 12 px above the baseline:
  // round(14.85 - 12) = 3.
  EXPECT_EQ(h->y_offset, 3);
  EXPECT_EQ(painted().y0, 20 + 3);
  EXPECT_EQ(painted().x0, 10 + h->xmin);
}

TEST_F(TextTest, MeasureEqualsThePenAdvanceOfDraw) {
  const std::vector<std::string> texts = {
      "A", "AB", "Lumo-File 1.2.2", "Tiếng Việt có dấu", "tab\there", "\u4E2D\u6587 missing glyphs",
      ""};
  for (const float px : {12.0f, 18.0f, 20.0f, 31.7f}) {
    for (const auto& text : texts) {
      clear();
      renderer.draw_text(text, 0, 0, kWhiteInk, px);
      std::int64_t pen = 0;
      for (const char32_t cp : to_code_points(text)) pen += renderer.cached_glyph(cp, px)->advance;
      EXPECT_EQ(renderer.measure_text(text, px), pen) << text << " at " << px;
    }
  }
  // Drawing "AB" equals drawing "A" and then "B" where the measure puts it.
  Framebuffer other = Framebuffer::with_mapping(320, 120, 320 * 4, nullptr, 0);
  TextRenderer second = TextRenderer::create(other).value();
  clear();
  other.clear(kBlack);
  renderer.draw_text("AB", 7, 9, kWhiteInk, 20.0f);
  second.draw_text("A", 7, 9, kWhiteInk, 20.0f);
  second.draw_text("B", 7 + second.measure_text("A", 20.0f), 9, kWhiteInk, 20.0f);
  EXPECT_EQ(fb.back_buffer(), other.back_buffer());
}

TEST_F(TextTest, MeasureNeverFillsTheCache) {
  EXPECT_GT(renderer.measure_text("Never drawn", 22.0f), 0);
  EXPECT_EQ(renderer.glyph_cache_size(), 0u);
  EXPECT_EQ(renderer.measure_text("", 22.0f), 0);
}

TEST_F(TextTest, SizesWithOneKeyShareCachedGlyphs) {
  clear();
  renderer.draw_text("Hello", 0, 0, kWhiteInk, 14.0f);
  const std::size_t after_first = renderer.glyph_cache_size();
  EXPECT_EQ(after_first, 4u);  // H, e, l, o
  const CachedGlyph* h14 = renderer.cached_glyph(U'H', 14.0f);
  const std::vector<std::uint32_t> first_pixels = fb.back_buffer();

  clear();
  renderer.draw_text("Hello", 0, 0, kWhiteInk, 14.05f);
  EXPECT_EQ(renderer.glyph_cache_size(), after_first);
  EXPECT_EQ(renderer.cached_glyph(U'H', 14.05f), h14);
  EXPECT_EQ(fb.back_buffer(), first_pixels);

  renderer.draw_text("Hello", 0, 40, kWhiteInk, 14.1f);
  EXPECT_EQ(renderer.glyph_cache_size(), 2 * after_first);
}

TEST_F(TextTest, BlendRuleOfFullAndPartialCoverage) {
  clear();
  renderer.draw_text("Wg", 5, 5, kWhiteInk, 24.0f);
  std::size_t full = 0, partial = 0;
  for (const Colour c : fb.back_buffer()) {
    if (c == kBlack) continue;
    EXPECT_EQ(c >> 24, 0xFFu);
    const std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    EXPECT_TRUE(r == g && g == b) << std::hex << c;  // white over black: one grey per coverage
    (c == kWhiteInk ? full : partial)++;
  }
  EXPECT_GT(full, 0u);
  EXPECT_GT(partial, 0u);

  // Full coverage stores the colour word as it is, alpha included; partial coverage mixes the
  // channels with the pixel below and writes alpha 0xFF.
  fb.clear(0xFF204060);
  renderer.draw_text("W", 5, 5, 0x80C0A000, 24.0f);
  std::size_t stored = 0;
  for (const Colour c : fb.back_buffer()) {
    if (c == 0xFF204060) continue;
    if (c == 0x80C0A000) {
      ++stored;
      continue;
    }
    EXPECT_EQ(c >> 24, 0xFFu) << std::hex << c;
  }
  EXPECT_GT(stored, 0u);
}

TEST_F(TextTest, NothingIsDrawnAtSizeZeroOrBelowAndOutsideTheBuffer) {
  for (const float px : {0.0f, -12.0f}) {
    clear();
    renderer.draw_text("Hidden", 10, 10, kWhiteInk, px);
    EXPECT_EQ(painted().x0, -1) << px;
  }
  clear();
  renderer.draw_text("MMMM", -7, -8, kWhiteInk, 20.0f);
  renderer.draw_text("Clipped text", 300, 110, kWhiteInk, 20.0f);
  renderer.draw_text("Far away", std::numeric_limits<std::int32_t>::max() - 5,
                     std::numeric_limits<std::int32_t>::min(), kWhiteInk, 20.0f);
  const Box b = painted();
  EXPECT_EQ(b.x0, 0);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.x1, 319);
  EXPECT_EQ(b.y1, 119);
}

TEST_F(TextTest, LineFeedIsAGlyphNotALineBreak) {
  clear();
  renderer.draw_text("A\nB", 0, 10, kWhiteInk, 20.0f);
  const Box b = painted();
  EXPECT_LT(b.y1, 10 + 24);  // one line only
  EXPECT_GT(renderer.measure_text("A\nB", 20.0f), renderer.measure_text("AB", 20.0f));
}

TEST_F(TextTest, VietnameseDiacriticsAreDrawn) {
  clear();
  renderer.draw_text("e\u1EBF\u1EC7", 10, 30, kWhiteInk, 24.0f);  // e ế ệ
  const CachedGlyph* plain = renderer.cached_glyph(U'e', 24.0f);
  const CachedGlyph* above = renderer.cached_glyph(U'\u1EBF', 24.0f);
  const CachedGlyph* below = renderer.cached_glyph(U'\u1EC7', 24.0f);
  renderer.draw_text("\uFFFF", 10, 80, kWhiteInk, 24.0f);  // a code point the font lacks
  const CachedGlyph* missing = renderer.cached_glyph(U'\uFFFF', 24.0f);
  ASSERT_TRUE(plain && above && below && missing);
  // Circumflex and acute reach above the e; the dot goes below the baseline.
  EXPECT_LT(above->y_offset, plain->y_offset);
  EXPECT_GT(below->y_offset + static_cast<int>(below->height),
            plain->y_offset + static_cast<int>(plain->height));
  EXPECT_NE(above->coverage, missing->coverage);
  EXPECT_NE(below->coverage, missing->coverage);
}

TEST_F(TextTest, WrapTextCases) {
  const float px = 20.0f;
  const auto w = [&](const char* s) { return renderer.measure_text(s, px); };
  // Digits have one advance in this font, so the breaking of long numbers is predictable.
  ASSERT_EQ(w("1234"), 4 * w("1"));
  ASSERT_LE(w("90 1"), w("1234"));
  struct Case {
    std::string text;
    std::int32_t max_width;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", 100, {""}},
      {"     ", 100, {""}},
      {"one\n\ntwo", 300, {"one", "", "two"}},
      {"one\n", 300, {"one", ""}},
      {"\n", 300, {"", ""}},
      {"hello world", w("hello world"), {"hello world"}},
      {"hello world", w("hello world") - 1, {"hello", "world"}},
      {"  spaced   out  ", 300, {"spaced out"}},
      {"a  b\tc\u00A0d\u3000e", 300, {"a b c d e"}},
      {"7 1234567890 1", w("1234"), {"7", "1234", "5678", "90 1"}},
      {"WW x", 5, {"W", "W", "x"}},
      {"one two three four", w("one two"), {"one two", "three", "four"}},
      {"Vi\u1EC7t Nam", std::max(w("Vi\u1EC7t"), w("Nam")), {"Vi\u1EC7t", "Nam"}},
      {"\u1EC7\u1EC7\u1EC7", w("\u1EC7\u1EC7"), {"\u1EC7\u1EC7", "\u1EC7"}},
      {"x", 0, {"x"}},
      {"ab", -10, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderer.wrap_text(c.text, c.max_width, px), c.lines)
        << "\"" << c.text << "\" in " << c.max_width;
  }
}

TEST_F(TextTest, WrappedLinesFitUnlessOneCodePointIsWider) {
  const std::string name =
      "Super_Mario_Advance_4_Super_Mario_Bros_3_(USA,_Australia)_(Rev_1) and a few more words "
      "of a long description to wrap over several lines of the details panel";
  for (const std::int32_t max_width : {40, 97, 160, 333}) {
    const auto lines = renderer.wrap_text(name, max_width, 18.0f);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
      EXPECT_LE(renderer.measure_text(line, 18.0f), max_width) << line;
      EXPECT_TRUE(is_valid_utf8(line));
    }
  }
}

TEST_F(TextTest, ShortenMiddleKeepsBothEndsAroundAnEllipsis) {
  const float px = 16.0f;
  const auto w = [&](std::string_view s) { return renderer.measure_text(s, px); };
  const std::string name = "Super_Mario_Advance_4_(USA,_Australia)_(Rev_1).gba";
  // A text that fits is the text itself, to the byte, also when exactly as wide as the room.
  EXPECT_EQ(renderer.shorten_middle(name, w(name), px), name);
  EXPECT_EQ(renderer.shorten_middle("  two  spaces ", 400, px), "  two  spaces ");
  for (const std::int32_t room : {w(name) - 1, 200, 97, 60}) {
    const std::string short_name = renderer.shorten_middle(name, room, px);
    EXPECT_LE(w(short_name), room) << short_name;
    const std::size_t dots = short_name.find("…");
    ASSERT_NE(dots, std::string::npos) << short_name;
    const std::string head = short_name.substr(0, dots);
    const std::string tail = short_name.substr(dots + std::string("…").size());
    EXPECT_TRUE(name.starts_with(head) && name.ends_with(tail)) << short_name;
    EXPECT_FALSE(head.empty() || tail.empty()) << short_name;
    // Nothing more would fit: one more code point from either end is too wide.
    EXPECT_GT(w(short_name) + w(name.substr(head.size(), 1)), room) << short_name;
  }
  // Characters are never split; with no room for any, only the ellipsis is left.
  const std::string vietnamese = "Trò chơi điện tử của tôi rất hay.zip";
  const std::string cut = renderer.shorten_middle(vietnamese, 120, px);
  EXPECT_TRUE(is_valid_utf8(cut));
  EXPECT_LE(w(cut), 120);
  EXPECT_EQ(renderer.shorten_middle(vietnamese, 1, px), "…");
}

TEST_F(TextTest, FitLinesWrapsThenShortensTheLastLine) {
  const float px = 15.0f;
  const auto w = [&](std::string_view s) { return renderer.measure_text(s, px); };
  // Fits: unchanged, white space and all.
  EXPECT_EQ(renderer.fit_lines("Delete  'a.gba'?", 480, px, 2),
            std::vector<std::string>{"Delete  'a.gba'?"});
  // Too wide for one line, fits in two: the wrapped lines.
  const std::string question = "Are you sure you want to permanently delete 2 selected items?";
  const auto two = renderer.fit_lines(question, w(question) - 20, px, 2);
  EXPECT_EQ(two, renderer.wrap_text(question, w(question) - 20, px));
  EXPECT_EQ(two.size(), 2u);
  // More lines than allowed: the last line holds the rest with its middle shortened, and a long
  // word broken over wrapped lines is whole again in it before it is shortened.
  const std::string long_name = "Delete 'Pokemon_Emerald_Version_(USA,_Europe)_Rev_1_Final.gba'?";
  for (const std::size_t max_lines : {std::size_t{1}, std::size_t{2}}) {
    const auto lines = renderer.fit_lines(long_name, 200, px, max_lines);
    ASSERT_EQ(lines.size(), max_lines);
    for (const auto& line : lines) EXPECT_LE(w(line), 200) << line;
    EXPECT_TRUE(lines.back().ends_with(".gba'?")) << lines.back();
    EXPECT_NE(lines.back().find("…"), std::string::npos) << lines.back();
    if (max_lines == 2) {
      EXPECT_EQ(lines[0], "Delete");
      EXPECT_TRUE(lines[1].starts_with("'Pokemon_")) << lines[1];
    }
  }
  // Line feeds: paragraphs wrap as lines; shortened, the rest joins them with spaces.
  EXPECT_EQ(renderer.fit_lines("one\ntwo", 400, px, 2), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(renderer.fit_lines("one\ntwo\nthree", 400, px, 2),
            (std::vector<std::string>{"one", "two three"}));
  EXPECT_EQ(renderer.fit_lines("one two", 400, px, 0), std::vector<std::string>{"one two"});
}

}  // namespace
}  // namespace lumo
