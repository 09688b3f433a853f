// Text drawn over backgrounds of every kind must match, pixel for pixel, the plain rule: each
// glyph's cached coverage blended into the buffer one pixel at a time with blend_into, glyph after
// glyph along the pen. A whole scene of panels and text is also held against the checksum of the
// frame the straightforward per-pixel drawing produced.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "draw/graphics.h"
#include "draw/rounded_shapes.h"
#include "draw/text_renderer.h"
#include "support/frame_check.h"
#include "test_support.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr std::size_t kWidth = 200;
constexpr std::size_t kHeight = 90;

enum class Background { Flat, Stripes, Noise, Translucent };

void paint(Framebuffer& fb, Background background) {
  std::uint32_t seed = 12345;
  for (std::size_t y = 0; y < fb.height(); ++y) {
    for (std::size_t x = 0; x < fb.width(); ++x) {
      Colour c = kBackgroundColour;
      switch (background) {
        case Background::Flat:
          break;
        case Background::Stripes:  // a new fill every few columns and rows
          c = ((x / 3 + y / 5) % 3 == 0) ? 0xFF1E293B : ((x / 3) % 2 ? 0xFF0F172A : 0xFF38BDF8);
          break;
        case Background::Noise:
          seed = seed * 1103515245u + 12345u;
          c = 0xFF000000u | (seed >> 8);
          break;
        case Background::Translucent:  // alpha bytes other than 0xFF must survive coverage 0
          c = ((x + y) % 2) ? 0x00000000 : 0x7F123456;
          break;
      }
      fb.pixel(x, y) = c;
    }
  }
}

// The plain rule, drawn with the renderer's own cached glyphs.
void reference_text(Framebuffer& fb, const TextRenderer& renderer, std::string_view text,
                    std::int32_t x, std::int32_t y, Colour colour, float px) {
  std::int64_t pen = x;
  for (const char32_t cp : to_code_points(text)) {
    const CachedGlyph* glyph = renderer.cached_glyph(cp, px);
    if (glyph == nullptr) {
      ADD_FAILURE() << "glyph not cached after draw_text";
      return;
    }
    for (std::size_t r = 0; r < glyph->height; ++r) {
      for (std::size_t k = 0; k < glyph->width; ++k) {
        const std::int64_t px_x = pen + glyph->xmin + static_cast<std::int64_t>(k);
        const std::int64_t px_y = std::int64_t{y} + glyph->y_offset + static_cast<std::int64_t>(r);
        if (px_x < 0 || px_y < 0 || px_x >= static_cast<std::int64_t>(fb.width()) ||
            px_y >= static_cast<std::int64_t>(fb.height())) {
          continue;
        }
        blend_into(fb.pixel(static_cast<std::size_t>(px_x), static_cast<std::size_t>(px_y)), colour,
                   glyph->coverage[r * glyph->width + k]);
      }
    }
    pen += glyph->advance;
  }
}

TEST(TextBlend, MatchesThePerPixelRuleOnEveryBackground) {
  struct Case {
    std::string text;
    std::int32_t x, y;
    Colour colour;
    float px;
  };
  const std::vector<Case> cases = {
      {"Game number 42.gba", 4, 10, 0xFFF1F5F9, 18},
      {"[A] Open  [B] Back", 2, 40, 0xFF94A3B8, 15},
      {"PATH", 10, 60, kBackgroundColour, 14},
      {"AVA ffi WW", 0, 0, 0xFFFFFFFF, 24},  // overlapping neighbours
      {"Xin chào ★ ✓ Thao Tác", 5, 30, 0xFF34D399, 13},
      {"clipped left", -25, 20, 0xFFFBBF24, 18},  // every edge of the buffer
      {"clipped right edge", 150, 50, 0xFFFBBF24, 18},
      {"top", 60, -9, 0xFFFFFFFF, 20},
      {"bottom", 60, 80, 0xFFFFFFFF, 20},
      {"alpha", 20, 40, 0x40FF8000, 22},  // the colour's alpha is stored at full cover
      {"big", 10, 5, 0xFFE0E7FF, 60},
  };
  for (const Background background :
       {Background::Flat, Background::Stripes, Background::Noise, Background::Translucent}) {
    for (const Case& c : cases) {
      Framebuffer drawn = Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, nullptr, 0);
      Framebuffer expected = Framebuffer::with_mapping(kWidth, kHeight, kWidth * 4, nullptr, 0);
      TextRenderer renderer = TextRenderer::create(drawn).value();
      paint(drawn, background);
      paint(expected, background);
      renderer.draw_text(c.text, c.x, c.y, c.colour, c.px);
      // A second pass over the same glyphs, now cached, in another colour on top.
      renderer.draw_text(c.text, c.x + 1, c.y + 1, 0xFF2563EB, c.px);
      reference_text(expected, renderer, c.text, c.x, c.y, c.colour, c.px);
      reference_text(expected, renderer, c.text, c.x + 1, c.y + 1, 0xFF2563EB, c.px);
      std::size_t differing = 0;
      for (std::size_t i = 0; i < drawn.back_buffer().size(); ++i) {
        if (drawn.back_buffer()[i] != expected.back_buffer()[i]) ++differing;
      }
      EXPECT_EQ(differing, 0u) << "\"" << c.text << "\" at " << c.px << " px on background "
                               << static_cast<int>(background);
    }
  }
}

// Panels, pills and rows of text the way the Browse screen draws them, at full size.
TEST(TextBlend, BrowseLikeSceneKeepsItsChecksum) {
  Framebuffer fb = Framebuffer::with_mapping(1024, 768, 1024 * 4, nullptr, 0);
  TextRenderer text = TextRenderer::create(fb).value();
  for (int pass = 0; pass < 2; ++pass) {  // the second frame runs on a warm glyph cache
    fb.clear(kBackgroundColour);
    fill_rect(fb, 0, 0, 1024, 56, 0xFF0F172A);
    fill_rounded_rect(fb, 16, 12, 58, 30, 8, 0xFF38BDF8);
    text.draw_text("PATH", 26, 18, kBackgroundColour, 14);
    text.draw_text(".../Roms/GBA", 84, 17, 0xFFF1F5F9, 18);
    fill_rounded_rect(fb, 734, 14, 274, 28, 8, 0xFF151D30);
    stroke_rounded_rect(fb, 734, 14, 274, 28, 8, 1, 0xFF10B981);
    text.draw_text("Share: 192.168.1.20:8866", 750, 19, 0xFF34D399, 14);
    for (int row = 0; row < 14; ++row) {
      const std::int32_t t = 76 + 44 * row;
      if (row == 5) {
        fill_rounded_rect(fb, 14, t - 12, 640, 40, 8, 0xFF1E293B);
        stroke_rounded_rect(fb, 14, t - 12, 640, 40, 8, 2, 0xFF38BDF8);
      }
      fill_rounded_rect(fb, 24, t - 4, 48, 24, 6, 0xFF2563EB);
      text.draw_text(row % 2 ? "SAV" : "GBA", 31, t, 0xFFFFFFFF, 13);
      text.draw_text("Game number " + std::to_string(row * 713) + ".gba", 82, t - 1,
                     row == 5 ? 0xFFFFFFFF : 0xFFF1F5F9, 18);
      text.draw_text(std::to_string(row * 37) + " B", 560, t, 0xFF94A3B8, 15);
    }
    fill_rect(fb, 0, 720, 1024, 48, 0xFF0F172A);
    text.draw_text("[A] Mở  [B] Lùi  [X] Chọn  [Y] Chia Sẻ QR  [START] Thao Tác", 20, 734,
                   0xFF94A3B8, 15);
  }
  // Computed from the frame of the per-pixel drawing code this replaced.
  test::expect_frame_checksum(fb, 0x811513BAE1FFCD99ULL, "text blend scene");
}

}  // namespace
}  // namespace lumo
