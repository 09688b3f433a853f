// QR codes for the share and Wi-Fi screens: level M, the smallest version that holds the data
// split into numeric, alphanumeric and byte segments for the shortest bit stream, standard mask
// choice; drawn as black modules on a white rounded square with a 2-module quiet zone.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <qrcodegen.hpp>

#include "draw/framebuffer.h"
#include "result.h"

namespace lumo {

struct QrSymbol {
  int version = 0;
  int size = 0;            // modules per side, 17 + 4 x version
  std::vector<bool> dark;  // size x size, row-major
  bool module(int column, int row) const {
    return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                static_cast<std::size_t>(column)];
  }
};

// The segments with the fewest bits for the data at a version (only the version's band, 1-9,
// 10-26 or 27-40, matters: it fixes the widths of the character counts).
std::vector<qrcodegen::QrSegment> shortest_qr_segments(std::string_view data, int version);

// Encodes the bytes of the text; the error text is "data too long" when version 40 cannot hold it.
Result<QrSymbol> encode_qr_code(std::string_view text);

// Draws the code with its top-left corner at (x, y), fitting its modules into `size` pixels (at
// least one pixel per module). Returns the side of the white square drawn, or the encoder's error
// text with the buffer left untouched.
Result<std::int32_t> draw_qr_code(Framebuffer& fb, std::string_view text, std::int32_t x,
                                  std::int32_t y, std::int32_t size);

}  // namespace lumo
