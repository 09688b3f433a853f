// Drawing primitives over the back buffer. All of them clip to the buffer and overwrite pixels
// (no blending); the colour's alpha byte is stored unchanged.
#pragma once

#include <cstdint>

#include "draw/framebuffer.h"

namespace lumo {

inline constexpr Colour kDimColour = 0xCC000000;

void fill_rect(Framebuffer& fb, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               Colour colour);
void set_pixel(Framebuffer& fb, std::int32_t x, std::int32_t y, Colour colour);
void dim_screen(Framebuffer& fb, std::int32_t w, std::int32_t h);

}  // namespace lumo
