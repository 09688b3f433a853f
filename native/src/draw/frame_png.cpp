/*
 * Converts the back buffer to packed 8-bit RGB and writes it as a PNG with stb_image_write,
 * replacing the target only through a rename.
 */
#include "draw/frame_png.h"

#include <cstdint>
#include <system_error>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace lumo {

bool write_frame_png(const Framebuffer& fb, const std::filesystem::path& path) {
  std::vector<std::uint8_t> rgb(fb.width() * fb.height() * 3);
  for (std::size_t i = 0; i < fb.width() * fb.height(); ++i) {
    const Colour c = fb.back_buffer()[i];
    // Red comes from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; any higher bits are
    // dropped.
    rgb[3 * i] = static_cast<std::uint8_t>(c >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(c);
  }
  // Written beside the target and renamed over it, so a reader never sees half a picture.
  std::filesystem::path partial = path;
  partial += ".partial";
  if (stbi_write_png(partial.c_str(), static_cast<int>(fb.width()), static_cast<int>(fb.height()),
                     3, rgb.data(), static_cast<int>(fb.width() * 3)) == 0) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  if (!ec) return true;
  // A failed rename leaves the partial file behind, so it is removed here.
  std::filesystem::remove(partial, ec);
  return false;
}

}  // namespace lumo
