// Frames as the tests see them: PNGs written by lumo-snapshot (or a back buffer), their pixels,
// and the QR codes in them read back by zbar.
#pragma once

#include <stb_image.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef LUMO_HAVE_ZBAR
#define LUMO_HAVE_ZBAR 0
#endif
#if LUMO_HAVE_ZBAR
#include <zbar.h>
#endif

namespace lumo::test {

struct FrameImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB per pixel, row by row

  std::uint32_t at(int x, int y) const {
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)];
  }
};

inline FrameImage load_png(const std::filesystem::path& path) {
  FrameImage image;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load(path.c_str(), &image.width, &image.height, &channels, 3), stbi_image_free);
  if (!pixels) return {};
  const std::size_t count =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  image.rgb.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    image.rgb[i] = (std::uint32_t{pixels.get()[3 * i]} << 16) |
                   (std::uint32_t{pixels.get()[3 * i + 1]} << 8) | pixels.get()[3 * i + 2];
  return image;
}

inline bool qr_reader_available() {
  return LUMO_HAVE_ZBAR != 0;
}

// Every QR code zbar finds in the frame, as the bytes it holds.
inline std::vector<std::string> decode_qr_codes(const FrameImage& image) {
  std::vector<std::string> found;
#if LUMO_HAVE_ZBAR
  using namespace zbar;  // the C interface, which zbar.h places in this namespace for C++
  std::vector<std::uint8_t> grey(image.rgb.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint32_t c = image.rgb[i];
    grey[i] = static_cast<std::uint8_t>(
        ((c >> 16 & 0xFF) * 30 + (c >> 8 & 0xFF) * 59 + (c & 0xFF) * 11) / 100);
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* frame = zbar_image_create();
  zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(frame, static_cast<unsigned>(image.width),
                      static_cast<unsigned>(image.height));
  zbar_image_set_data(frame, grey.data(), grey.size(), nullptr);
  zbar_scan_image(scanner, frame);
  for (const zbar_symbol_t* s = zbar_image_first_symbol(frame); s != nullptr;
       s = zbar_symbol_next(s))
    found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
  zbar_image_destroy(frame);
  zbar_image_scanner_destroy(scanner);
#else
  (void)image;
#endif
  return found;
}

}  // namespace lumo::test
