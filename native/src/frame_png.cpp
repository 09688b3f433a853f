/*
 * Saves the framebuffer's back buffer as an 8-bit RGB PNG through stb_image_write and reports
 * whether the write succeeded.
 */
#include "frame_png.h"

#include <cstdint>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace lumo {

bool write_frame_png(const Framebuffer& fb, const std::filesystem::path& path) {
  std::vector<std::uint8_t> rgb(fb.width() * fb.height() * 3);
  for (std::size_t i = 0; i < fb.width() * fb.height(); ++i) {
    const Colour c = fb.back_buffer()[i];
    // Bits 16 to 23, 8 to 15 and 0 to 7 become red, green and blue, so 0x00FF8000 gives 255, 128,
    // 0; higher bits are dropped.
    rgb[3 * i] = static_cast<std::uint8_t>(c >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(c);
  }
  // Rows are packed, so the stride is width * 3 bytes.
  return stbi_write_png(path.c_str(), static_cast<int>(fb.width()), static_cast<int>(fb.height()),
                        3, rgb.data(), static_cast<int>(fb.width() * 3)) != 0;
}

}  // namespace lumo
