#include "draw/rounded_shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "draw/graphics.h"

// Coordinates are widened to 64 bits inside: a rectangle near the ends of the 32-bit range must
// neither overflow nor make the corner loops run over pixels that can never be visible, so every
// loop below runs only over rows and columns inside the buffer.

namespace lumo {
namespace {

using i64 = std::int64_t;

struct Span {
  i64 lo;  // inclusive
  i64 hi;  // inclusive; empty when lo > hi
  bool empty() const { return lo > hi; }
};

Span intersect(Span a, Span b) {
  return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

i64 floor_sqrt(i64 n) {
  if (n <= 0) return 0;
  auto r = static_cast<i64>(std::sqrt(static_cast<long double>(n)));
  while (r > 0 && r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

i64 ceil_sqrt(i64 n) {
  const i64 r = floor_sqrt(n);
  return r * r == n ? r : r + 1;
}

i64 buffer_width(const Framebuffer& fb) {
  return static_cast<i64>(fb.width());
}
i64 buffer_height(const Framebuffer& fb) {
  return static_cast<i64>(fb.height());
}

// fill_rect for 64-bit coordinates: clipped here so the values handed on fit in 32 bits.
void fill_box(Framebuffer& fb, i64 x, i64 y, i64 w, i64 h, Colour colour) {
  const i64 x0 = std::max<i64>(x, 0);
  const i64 x1 = std::min<i64>(x + w, buffer_width(fb));
  const i64 y0 = std::max<i64>(y, 0);
  const i64 y1 = std::min<i64>(y + h, buffer_height(fb));
  if (x0 >= x1 || y0 >= y1) return;
  if (x1 - x0 == 1 && y1 - y0 == 1) {
    set_pixel(fb, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), colour);
    return;
  }
  fill_rect(fb, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
            static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0), colour);
}

// The offsets d >= 0 for which c + s * d lies in [0, limit).
Span visible_offsets(i64 c, int s, i64 limit) {
  if (s > 0) return {-c, limit - 1 - c};
  return {c - (limit - 1), c};
}

// Sets every pixel (cx + sx * dx, cy + sy * dy) with 0 <= dx, dy <= max_d and
// inner_sq <= dx^2 + dy^2 <= outer_sq that lies inside the buffer.
void draw_quadrant(Framebuffer& fb, i64 cx, i64 cy, int sx, int sy, i64 inner_sq, i64 outer_sq,
                   i64 max_d, Colour colour) {
  if (max_d < 0) return;
  const Span dys = intersect({0, max_d}, visible_offsets(cy, sy, buffer_height(fb)));
  const Span dxs = intersect({0, max_d}, visible_offsets(cx, sx, buffer_width(fb)));
  if (dys.empty() || dxs.empty()) return;
  for (i64 dy = dys.lo; dy <= dys.hi; ++dy) {
    const i64 dy_sq = dy * dy;
    if (outer_sq - dy_sq < 0) continue;
    const i64 hi = std::min(dxs.hi, floor_sqrt(outer_sq - dy_sq));
    const i64 rest = inner_sq - dy_sq;
    const i64 lo = std::max(dxs.lo, rest <= 0 ? 0 : ceil_sqrt(rest));
    if (lo > hi) continue;
    const i64 a = cx + sx * lo;
    const i64 b = cx + sx * hi;
    fill_box(fb, std::min(a, b), cy + sy * dy, std::abs(b - a) + 1, 1, colour);
  }
}

// The four corner centres shared by the fill and the outline for a corner radius r.
struct Corners {
  i64 left, right, top, bottom;
};

Corners corner_centres(i64 x, i64 y, i64 w, i64 h, i64 r) {
  return {x + r, x + w - r - 1, y + r, y + h - r - 1};
}

void draw_corners(Framebuffer& fb, const Corners& c, i64 inner_sq, i64 outer_sq, i64 max_d,
                  Colour colour) {
  draw_quadrant(fb, c.left, c.top, -1, -1, inner_sq, outer_sq, max_d, colour);
  draw_quadrant(fb, c.right, c.top, +1, -1, inner_sq, outer_sq, max_d, colour);
  draw_quadrant(fb, c.left, c.bottom, -1, +1, inner_sq, outer_sq, max_d, colour);
  draw_quadrant(fb, c.right, c.bottom, +1, +1, inner_sq, outer_sq, max_d, colour);
}

// Distance range from (cx, cy) to the pixels of the buffer.
void distance_range(const Framebuffer& fb, i64 cx, i64 cy, double& near, double& far) {
  auto axis = [](i64 c, i64 limit, double& lo, double& hi) {
    lo = static_cast<double>(c < 0 ? -c : (c > limit - 1 ? c - (limit - 1) : 0));
    hi = static_cast<double>(std::max(std::abs(c), std::abs(limit - 1 - c)));
  };
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
  axis(cx, buffer_width(fb), x_lo, x_hi);
  axis(cy, buffer_height(fb), y_lo, y_hi);
  near = std::hypot(x_lo, y_lo);
  far = std::hypot(x_hi, y_hi);
}

}  // namespace

void fill_rounded_rect(Framebuffer& fb, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h, std::int32_t radius, Colour colour) {
  const std::int32_t r = std::min({radius, w / 2, h / 2});
  if (r <= 0) {
    fill_rect(fb, x, y, w, h, colour);
    return;
  }
  const i64 X = x, Y = y, W = w, H = h, R = r;
  fill_box(fb, X + R, Y, W - 2 * R, H, colour);          // centre band
  fill_box(fb, X, Y + R, R, H - 2 * R, colour);          // left band
  fill_box(fb, X + W - R, Y + R, R, H - 2 * R, colour);  // right band
  draw_corners(fb, corner_centres(X, Y, W, H, R), 0, R * R, R, colour);
}

void stroke_rounded_rect(Framebuffer& fb, std::int32_t x, std::int32_t y, std::int32_t w,
                         std::int32_t h, std::int32_t radius, std::int32_t thickness,
                         Colour colour) {
  if (thickness < 1 || w < 1 || h < 1 || fb.width() == 0 || fb.height() == 0) return;
  const i64 X = x, Y = y, W = w, H = h, R = radius;
  const i64 BW = buffer_width(fb), BH = buffer_height(fb);
  // Ring i is drawn while w - 2i >= 1 and h - 2i >= 1.
  const i64 last_ring = std::min<i64>(thickness - 1, (std::min(W, H) - 1) / 2);
  const Corners centres = corner_centres(X, Y, W, H, R);

  // Only rings with a part that can reach the buffer are visited: each straight edge is visible
  // for a window of ring numbers as wide as the buffer, and each corner arc (radius R - i) only
  // while that radius lies between the nearest and farthest buffer pixel from its centre.
  std::array<Span, 8> windows = {
      Span{-Y, BH - 1 - Y}, Span{Y + H - BH, Y + H - 1},
      Span{-X, BW - 1 - X}, Span{X + W - BW, X + W - 1},
      Span{0, -1},          Span{0, -1},
      Span{0, -1},          Span{0, -1},
  };
  const std::array<std::array<i64, 2>, 4> corner_points = {{{centres.left, centres.top},
                                                            {centres.right, centres.top},
                                                            {centres.left, centres.bottom},
                                                            {centres.right, centres.bottom}}};
  for (std::size_t k = 0; k < corner_points.size(); ++k) {
    double near = 0, far = 0;
    distance_range(fb, corner_points[k][0], corner_points[k][1], near, far);
    windows[4 + k] = {R - static_cast<i64>(std::ceil(far)) - 2,
                      R - static_cast<i64>(std::floor(near)) + 2};
  }
  for (Span& s : windows) s = intersect(s, {0, last_ring});
  std::sort(windows.begin(), windows.end(), [](Span a, Span b) { return a.lo < b.lo; });

  i64 next = 0;  // first ring not drawn yet
  for (const Span& window : windows) {
    if (window.empty()) continue;
    for (i64 i = std::max(next, window.lo); i <= window.hi; ++i) {
      fill_box(fb, X + R, Y + i, W - 2 * R, 1, colour);          // top edge
      fill_box(fb, X + R, Y + H - i - 1, W - 2 * R, 1, colour);  // bottom edge
      fill_box(fb, X + i, Y + R, 1, H - 2 * R, colour);          // left edge
      fill_box(fb, X + W - i - 1, Y + R, 1, H - 2 * R, colour);  // right edge
      const i64 rr = R - i;
      if (rr >= 0) draw_corners(fb, centres, (rr - 1) * (rr - 1), rr * rr, rr, colour);
    }
    next = std::max(next, window.hi + 1);
  }
}

}  // namespace lumo
