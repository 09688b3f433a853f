// Rounded rectangles: filled panels and outlines. Both overwrite pixels with one colour (no
// anti-aliasing, no blending) through fill_rect and set_pixel, so they clip to the buffer and store
// the colour's alpha byte unchanged.
#pragma once

#include <cstdint>

#include "draw/framebuffer.h"

namespace lumo {

// Fills the w x h rectangle at (x, y) with its corners rounded to `radius`, clamped to half the
// width and half the height. A radius of 0 or less gives a plain rectangle.
void fill_rounded_rect(Framebuffer& fb, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h, std::int32_t radius, Colour colour);

// Draws `thickness` concentric one-pixel outlines of the rounded rectangle, from the outer edge
// inwards. The radius is used as given (not clamped to the size).
void stroke_rounded_rect(Framebuffer& fb, std::int32_t x, std::int32_t y, std::int32_t w,
                         std::int32_t h, std::int32_t radius, std::int32_t thickness,
                         Colour colour);

}  // namespace lumo
