#include "draw/graphics.h"

#include <algorithm>
#include <cstdint>

#include "draw/pixel_fill.h"

namespace lumo {
namespace {

// Overwrites the columns [x0, x1) of the rows [y0, y1), already clipped to the buffer.
void fill_clipped(Framebuffer& fb, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                  std::int64_t y1, Colour colour) {
  if (x0 >= x1 || y0 >= y1) return;
  const std::size_t width = fb.width();
  std::uint32_t* pixels = fb.pixels();
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint32_t* row = pixels + static_cast<std::size_t>(y) * width;
    fill_pixels(row + x0, static_cast<std::size_t>(x1 - x0), colour);
  }
}

}  // namespace

// Sums and limits are taken in 64 bits, so x + w never overflows for any 32-bit input.
void fill_rect(Framebuffer& fb, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               Colour colour) {
  const auto width = static_cast<std::int64_t>(fb.width());
  const auto height = static_cast<std::int64_t>(fb.height());
  fill_clipped(fb, std::max<std::int64_t>(x, 0), std::max<std::int64_t>(y, 0),
               std::min<std::int64_t>(std::int64_t{x} + w, width),
               std::min<std::int64_t>(std::int64_t{y} + h, height), colour);
}

void set_pixel(Framebuffer& fb, std::int32_t x, std::int32_t y, Colour colour) {
  if (x < 0 || y < 0) return;
  if (static_cast<std::uint64_t>(x) >= fb.width() || static_cast<std::uint64_t>(y) >= fb.height()) {
    return;
  }
  fb.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) = colour;
}

void dim_screen(Framebuffer& fb, std::int32_t w, std::int32_t h) {
  fill_clipped(fb, 0, 0, std::min<std::int64_t>(w, static_cast<std::int64_t>(fb.width())),
               std::min<std::int64_t>(h, static_cast<std::int64_t>(fb.height())), kDimColour);
}

}  // namespace lumo
