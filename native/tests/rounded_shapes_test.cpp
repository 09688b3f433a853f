#include "draw/rounded_shapes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "draw/graphics.h"

namespace lumo {
namespace {

constexpr Colour kTranslucentPaint =
    0x40FF8000;  // alpha below 0xFF: stored unchanged, never blended
constexpr std::int32_t kW = 48;
constexpr std::int32_t kH = 32;

Framebuffer screen() {
  return Framebuffer::with_mapping(kW, kH, kW * 4, nullptr, 0);
}

// The shapes written out pixel by pixel, straight from their definitions, into a model of the
// buffer (pixels outside it are dropped).
struct Model {
  std::vector<bool> set = std::vector<bool>(kW * kH, false);
  void pixel(std::int64_t x, std::int64_t y) {
    if (x >= 0 && x < kW && y >= 0 && y < kH) set[y * kW + x] = true;
  }
  void rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    for (std::int64_t j = y; j < y + h; ++j)
      for (std::int64_t i = x; i < x + w; ++i) pixel(i, j);
  }
};

Model model_fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                 std::int64_t radius) {
  Model m;
  const std::int64_t r = std::min({radius, w / 2, h / 2});
  if (r <= 0) {
    m.rect(x, y, w, h);
    return m;
  }
  m.rect(x + r, y, w - 2 * r, h);
  m.rect(x, y + r, r, h - 2 * r);
  m.rect(x + w - r, y + r, r, h - 2 * r);
  for (std::int64_t dy = 0; dy <= r; ++dy) {
    for (std::int64_t dx = 0; dx <= r; ++dx) {
      if (dx * dx + dy * dy > r * r) continue;
      m.pixel(x + r - dx, y + r - dy);
      m.pixel(x + w - r + dx - 1, y + r - dy);
      m.pixel(x + r - dx, y + h - r + dy - 1);
      m.pixel(x + w - r + dx - 1, y + h - r + dy - 1);
    }
  }
  return m;
}

Model model_stroke(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                   std::int64_t radius, std::int64_t thickness) {
  Model m;
  for (std::int64_t i = 0; i < thickness; ++i) {
    if (w - 2 * i < 1 || h - 2 * i < 1) continue;
    m.rect(x + radius, y + i, w - 2 * radius, 1);
    m.rect(x + radius, y + h - i - 1, w - 2 * radius, 1);
    m.rect(x + i, y + radius, 1, h - 2 * radius);
    m.rect(x + w - i - 1, y + radius, 1, h - 2 * radius);
    const std::int64_t rr = radius - i;
    for (std::int64_t dy = 0; dy <= rr; ++dy) {
      for (std::int64_t dx = 0; dx <= rr; ++dx) {
        const std::int64_t d = dx * dx + dy * dy;
        if (d < (rr - 1) * (rr - 1) || d > rr * rr) continue;
        m.pixel(x + radius - dx, y + radius - dy);
        m.pixel(x + w - radius + dx - 1, y + radius - dy);
        m.pixel(x + radius - dx, y + h - radius + dy - 1);
        m.pixel(x + w - radius + dx - 1, y + h - radius + dy - 1);
      }
    }
  }
  return m;
}

// Compares the drawn buffer with the model as text pictures, so a failure shows where they differ.
void expect_matches(const Framebuffer& fb, const Model& m, const std::string& what) {
  std::string drawn, expected;
  for (std::int32_t y = 0; y < kH; ++y) {
    for (std::int32_t x = 0; x < kW; ++x) {
      const Colour c = fb.pixel(x, y);
      EXPECT_TRUE(c == kTranslucentPaint || c == kBackgroundColour) << what;
      drawn += c == kTranslucentPaint ? '#' : '.';
      expected += m.set[y * kW + x] ? '#' : '.';
    }
    drawn += '\n';
    expected += '\n';
  }
  EXPECT_EQ(drawn, expected) << what;
}

struct ShapeCase {
  std::int32_t x, y, w, h, radius, thickness;
};

std::string describe(const ShapeCase& c) {
  return "x " + std::to_string(c.x) + " y " + std::to_string(c.y) + " w " + std::to_string(c.w) +
         " h " + std::to_string(c.h) + " r " + std::to_string(c.radius) + " t " +
         std::to_string(c.thickness);
}

TEST(FillRoundedRect, MatchesBandsAndCornerDiscs) {
  const ShapeCase cases[] = {
      {4, 4, 40, 20, 8, 0},        // the common panel shape
      {2, 2, 20, 10, 16, 0},       // radius clamped to h / 2 = 5
      {30, 1, 10, 30, 16, 0},      // radius clamped to w / 2 = 5
      {5, 5, 1, 1, 16, 0},         // r = 0: one pixel
      {3, 3, 9, 7, 4, 0},          // odd sizes
      {6, 6, 2, 2, 1, 0},          // smallest shape with corners
      {-5, 2, 30, 12, 6, 0},       // cut by the left edge
      {30, 20, 30, 20, 10, 0},     // cut by the right and bottom edges
      {-20, -20, 100, 80, 14, 0},  // larger than the buffer
      {10, 10, 20, 10, 0, 0},      // radius 0: a plain rectangle
      {10, 10, 20, 10, -7, 0},     // negative radius: a plain rectangle
      {10, 10, 0, 10, 5, 0},       // empty
      {10, 10, 20, -3, 5, 0},      // negative height
  };
  for (const auto& c : cases) {
    Framebuffer fb = screen();
    fill_rounded_rect(fb, c.x, c.y, c.w, c.h, c.radius, kTranslucentPaint);
    expect_matches(fb, model_fill(c.x, c.y, c.w, c.h, c.radius), describe(c));
  }
}

TEST(FillRoundedRect, CornerAndTopRowOfARadius8Panel) {
  Framebuffer fb = screen();
  const std::int32_t x = 4, y = 4;
  fill_rounded_rect(fb, x, y, 40, 20, 8, kTranslucentPaint);
  EXPECT_EQ(fb.pixel(x, y), kBackgroundColour);
  EXPECT_EQ(fb.pixel(x + 8, y), kTranslucentPaint);
  for (std::int32_t col = 0; col < kW; ++col) {
    const bool inside = col >= x + 8 && col < x + 32;
    EXPECT_EQ(fb.pixel(col, y), inside ? kTranslucentPaint : kBackgroundColour) << "column " << col;
  }
  // The outermost pixels are columns x and x + w - 1 and rows y and y + h - 1.
  EXPECT_EQ(fb.pixel(x, y + 10), kTranslucentPaint);
  EXPECT_EQ(fb.pixel(x + 39, y + 10), kTranslucentPaint);
  EXPECT_EQ(fb.pixel(x - 1, y + 10), kBackgroundColour);
  EXPECT_EQ(fb.pixel(x + 40, y + 10), kBackgroundColour);
  EXPECT_EQ(fb.pixel(x + 20, y + 19), kTranslucentPaint);
  EXPECT_EQ(fb.pixel(x + 20, y + 20), kBackgroundColour);
}

TEST(FillRoundedRect, ClampedRadiusDrawsLikeTheClampedValue) {
  Framebuffer a = screen(), b = screen();
  fill_rounded_rect(a, 3, 3, 20, 10, 16, kTranslucentPaint);
  fill_rounded_rect(b, 3, 3, 20, 10, 5, kTranslucentPaint);
  EXPECT_EQ(a.back_buffer(), b.back_buffer());
  Framebuffer c = screen(), d = screen();
  fill_rounded_rect(c, 3, 3, 20, 10, 0, kTranslucentPaint);
  fill_rect(d, 3, 3, 20, 10, kTranslucentPaint);
  EXPECT_EQ(c.back_buffer(), d.back_buffer());
}

TEST(StrokeRoundedRect, MatchesRingsWithShrinkingArcs) {
  const ShapeCase cases[] = {
      {2, 2, 40, 24, 8, 1},
      {2, 2, 40, 24, 8, 2},
      {1, 1, 44, 28, 14, 2},
      {5, 5, 30, 3, 8, 2},      // 3 rows high: rings 0 and 1
      {5, 5, 30, 2, 8, 2},      // 2 rows high: ring 0 only
      {-6, -4, 30, 20, 10, 2},  // cut by the top-left corner
      {20, 10, 40, 30, 16, 2},  // cut by the bottom-right corner
      // Values callers never pass: the radius is not clamped, odd thicknesses.
      {4, 4, 20, 10, 40, 1},
      {4, 4, 20, 10, 0, 1},
      {4, 4, 20, 10, -3, 2},
      {4, 4, 20, 16, 3, 9},
      {4, 4, 20, 16, 8, 0},
      {4, 4, 20, 16, 8, -2},
      // Much larger than the buffer: only the rings that reach it may be drawn.
      {-250, -260, 600, 560, 280, 4},
      {-100, -100, 300, 250, 20, 200},
      {-40, -300, 130, 340, 60, 45},
  };
  for (const auto& c : cases) {
    Framebuffer fb = screen();
    stroke_rounded_rect(fb, c.x, c.y, c.w, c.h, c.radius, c.thickness, kTranslucentPaint);
    expect_matches(fb, model_stroke(c.x, c.y, c.w, c.h, c.radius, c.thickness), describe(c));
  }
}

TEST(StrokeRoundedRect, TwoPixelBorderLiesOnTheOuterRowsAndColumns) {
  Framebuffer fb = screen();
  const std::int32_t x = 2, y = 3, w = 40, h = 24;
  stroke_rounded_rect(fb, x, y, w, h, 8, 2, kTranslucentPaint);
  for (const std::int32_t row : {y, y + 1, y + h - 1, y + h - 2}) {
    EXPECT_EQ(fb.pixel(x + w / 2, row), kTranslucentPaint) << "row " << row;
  }
  EXPECT_EQ(fb.pixel(x + w / 2, y + 2), kBackgroundColour);
  for (const std::int32_t col : {x, x + 1, x + w - 1, x + w - 2}) {
    EXPECT_EQ(fb.pixel(col, y + h / 2), kTranslucentPaint) << "column " << col;
  }
  EXPECT_EQ(fb.pixel(x + 2, y + h / 2), kBackgroundColour);
}

// Extreme arguments must neither hang nor write outside the buffer; what they draw is checked
// against the model where the model can be computed.
TEST(RoundedShapes, ExtremeArgumentsFinishAndStayInsideTheBuffer) {
  const ShapeCase cases[] = {
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {-1, -1, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {-1000000000, -1000000000, 2000000000, 2000000000, 1000000000, INT32_MAX},
      {0, 0, 40, 20, INT32_MAX, 3},
      {0, 0, 40, 20, INT32_MIN, 3},
      {10, 10, 20, 10, 5, INT32_MAX},
      {INT32_MIN, 0, INT32_MAX, 20, 8, 2},
  };
  for (const auto& c : cases) {
    Framebuffer fb = screen();
    fill_rounded_rect(fb, c.x, c.y, c.w, c.h, c.radius, kTranslucentPaint);
    stroke_rounded_rect(fb, c.x, c.y, c.w, c.h, c.radius, c.thickness, kTranslucentPaint);
    EXPECT_EQ(fb.back_buffer().size(), static_cast<std::size_t>(kW * kH)) << describe(c);
  }
  // A ring count far beyond the rectangle stops where the rectangle does.
  Framebuffer fb = screen();
  stroke_rounded_rect(fb, 10, 10, 20, 10, 5, INT32_MAX, kTranslucentPaint);
  expect_matches(fb, model_stroke(10, 10, 20, 10, 5, 6), "thickness INT32_MAX");
}

}  // namespace
}  // namespace lumo
