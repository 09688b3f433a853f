/*
 * Checks that fill_rect, set_pixel and dim_screen write only inside a 32 by 24 framebuffer for any
 * signed position and size, including the int32 limits. Each case starts from a fresh buffer.
 * painted_box then reduces the buffer to the bounding box of one colour, so one string checks both
 * the clipping and that the painted area is solid.
 */
#include "draw/graphics.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace lumo {
namespace {

constexpr Colour kPaint = 0x4080C0E0;  // alpha below 0xFF: must be stored unchanged

Framebuffer small_screen() {
  // 32 pixels of 4 bytes give a 128-byte row stride. The tests still read and write a full 32 by
  // 24 grid through pixel() and the draw calls, with no pointer and zero length passed.
  return Framebuffer::with_mapping(32, 24, 32 * 4, nullptr, 0);
}

// The painted area as "x0,y0 x1,y1" (exclusive ends) after checking that it is one solid
// rectangle, or "none".
std::string painted_box(const Framebuffer& fb, Colour colour) {
  // The box starts inverted (minimums at the far edge, maximums at 0), so the first matching pixel
  // sets all four bounds.
  std::size_t x0 = fb.width(), y0 = fb.height(), x1 = 0, y1 = 0, count = 0;
  for (std::size_t y = 0; y < fb.height(); ++y) {
    for (std::size_t x = 0; x < fb.width(); ++x) {
      if (fb.pixel(x, y) != colour) continue;
      ++count;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
  }
  if (count == 0) return "none";
  // A solid rectangle has exactly (x1 - x0) * (y1 - y0) matching pixels. For example, a 4 by 5
  // fill at 2,3 gives box 2,3 6,8 and a count of 20, while a hole or a stray pixel makes the count
  // smaller than the box.
  if (count != (x1 - x0) * (y1 - y0)) return "not a rectangle";
  return std::to_string(x0) + "," + std::to_string(y0) + " " + std::to_string(x1) + "," +
         std::to_string(y1);
}

TEST(FillRect, ClipsToTheBuffer) {
  struct Case {
    std::int32_t x, y, w, h;
    const char* box;
  };
  // -10,-10 with size 20 spans -10..9 and clips to 0,0 10,10. The INT32 rows check that an end
  // computed from a huge origin or size neither wraps onto the screen nor loses it: -1,-1 with
  // INT32_MAX still covers everything.
  const Case cases[] = {
      {2, 3, 4, 5, "2,3 6,8"},
      {-10, -10, 20, 20, "0,0 10,10"},
      {30, 20, 10, 10, "30,20 32,24"},
      {0, 0, 32, 24, "0,0 32,24"},
      {5, 5, 0, 4, "none"},
      {5, 5, 4, 0, "none"},
      {5, 5, -3, 4, "none"},
      {5, 5, 4, -3, "none"},
      {32, 0, 5, 5, "none"},
      {0, 24, 5, 5, "none"},
      {-5, -5, 5, 5, "none"},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, "none"},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, "none"},
      {-1, -1, INT32_MAX, INT32_MAX, "0,0 32,24"},
      {10, 10, INT32_MIN, INT32_MIN, "none"},
  };
  for (const auto& c : cases) {
    Framebuffer fb = small_screen();
    fill_rect(fb, c.x, c.y, c.w, c.h, kPaint);
    EXPECT_EQ(painted_box(fb, kPaint), c.box) << c.x << " " << c.y << " " << c.w << " " << c.h;
  }
}

TEST(SetPixel, WritesOnlyInsideTheBuffer) {
  struct Case {
    std::int32_t x, y;
    const char* box;
  };
  const Case cases[] = {
      {0, 0, "0,0 1,1"}, {31, 23, "31,23 32,24"}, {32, 0, "none"},        {0, 24, "none"},
      {-1, 5, "none"},   {5, -1, "none"},         {INT32_MIN, 0, "none"}, {INT32_MAX, 0, "none"},
  };
  for (const auto& c : cases) {
    Framebuffer fb = small_screen();
    set_pixel(fb, c.x, c.y, kPaint);
    EXPECT_EQ(painted_box(fb, kPaint), c.box) << c.x << " " << c.y;
  }
}

TEST(DimScreen, OverwritesFromTheOriginWithTheDimColour) {
  struct Case {
    std::int32_t w, h;
    const char* box;
  };
  const Case cases[] = {
      {32, 24, "0,0 32,24"},
      {1000, 1000, "0,0 32,24"},
      {INT32_MAX, INT32_MAX, "0,0 32,24"},
      {10, 5, "0,0 10,5"},
      {0, 24, "none"},
      {32, 0, "none"},
      {-4, 10, "none"},
      {INT32_MIN, INT32_MIN, "none"},
  };
  for (const auto& c : cases) {
    Framebuffer fb = small_screen();
    // White everywhere first, so only pixels holding exactly the dim colour are counted where
    // dim_screen wrote.
    fill_rect(fb, 0, 0, 32, 24, 0xFFFFFFFF);  // an overwrite, not a blend over this
    dim_screen(fb, c.w, c.h);
    // Sizes of 1000 or INT32_MAX clip to the whole screen, and a zero or negative width or height
    // paints nothing.
    EXPECT_EQ(painted_box(fb, 0xCC000000), c.box) << c.w << " " << c.h;
  }
}

}  // namespace
}  // namespace lumo
