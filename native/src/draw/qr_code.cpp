#include "draw/qr_code.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <string>

#include "draw/graphics.h"
#include "draw/rounded_shapes.h"

namespace lumo {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

enum Mode : int { kNumeric = 0, kAlphanumeric = 1, kByte = 2, kModeCount = 3 };

const QrSegment::Mode& library_mode(int mode) {
  switch (mode) {
    case kNumeric:
      return QrSegment::Mode::NUMERIC;
    case kAlphanumeric:
      return QrSegment::Mode::ALPHANUMERIC;
    default:
      return QrSegment::Mode::BYTE;
  }
}

bool is_numeric(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool is_alphanumeric(unsigned char c) {
  return is_numeric(c) || (c >= 'A' && c <= 'Z') || c == ' ' || c == '$' || c == '%' || c == '*' ||
         c == '+' || c == '-' || c == '.' || c == '/' || c == ':';
}

bool encodable(int mode, unsigned char c) {
  if (mode == kNumeric) return is_numeric(c);
  if (mode == kAlphanumeric) return is_alphanumeric(c);
  return true;
}

// Costs in sixths of a bit: a numeric digit is 10/3 bits, an alphanumeric character 11/2 bits, a
// byte 8 bits. A segment's real length is its cost rounded up to a whole bit.
constexpr std::array<std::int64_t, kModeCount> kCharCost = {20, 33, 48};

std::int64_t round_up_to_bit(std::int64_t sixths) {
  return (sixths + 5) / 6 * 6;
}

QrSegment make_segment(int mode, std::string_view part) {
  const std::string text(part);
  if (mode == kNumeric) return QrSegment::makeNumeric(text.c_str());
  if (mode == kAlphanumeric) return QrSegment::makeAlphanumeric(text.c_str());
  return QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end()));
}

}  // namespace

std::vector<QrSegment> shortest_qr_segments(std::string_view data, int version) {
  const std::size_t n = data.size();
  if (n == 0) return {};
  constexpr std::int64_t kInfinite = std::numeric_limits<std::int64_t>::max() / 4;

  std::array<std::int64_t, kModeCount> header{};
  for (int m = 0; m < kModeCount; ++m) {
    header[m] = (4 + library_mode(m).numCharCountBits(version)) * 6;
  }
  // cost[m]: fewest sixths of a bit for the data so far with the current segment in mode m.
  // from[i][m]: the mode in which character i is encoded on the best path that is in mode m
  // after character i (different from m when a new segment in mode m starts at i + 1).
  std::vector<std::array<int, kModeCount>> from(n);
  std::array<std::int64_t, kModeCount> cost = header;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    std::array<std::int64_t, kModeCount> next{};
    for (int m = 0; m < kModeCount; ++m) {
      next[m] = encodable(m, c) ? cost[m] + kCharCost[m] : kInfinite;
      from[i][m] = encodable(m, c) ? m : -1;
    }
    // Ending the segment after character i and starting one in another mode.
    const std::array<std::int64_t, kModeCount> ended = next;
    for (int to = 0; to < kModeCount; ++to) {
      for (int m = 0; m < kModeCount; ++m) {
        if (m == to || ended[m] >= kInfinite) continue;
        const std::int64_t switched = round_up_to_bit(ended[m]) + header[to];
        if (switched < next[to]) {
          next[to] = switched;
          from[i][to] = m;
        }
      }
    }
    cost = next;
  }

  int mode = 0;
  std::int64_t best = kInfinite;
  for (int m = 0; m < kModeCount; ++m) {
    if (from[n - 1][m] == m && round_up_to_bit(cost[m]) < best) {
      best = round_up_to_bit(cost[m]);
      mode = m;
    }
  }
  std::vector<int> modes(n);
  for (std::size_t i = n; i-- > 0;) {
    mode = from[i][mode];
    modes[i] = mode;
  }

  std::vector<QrSegment> segments;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    if (i == n || modes[i] != modes[start]) {
      segments.push_back(make_segment(modes[start], data.substr(start, i - start)));
      start = i;
    }
  }
  return segments;
}

Result<QrSymbol> encode_qr_code(std::string_view text) {
  // The widths of the character counts change at versions 10 and 27; within each band the best
  // segmentation is the same, and the library picks the smallest version of the band that fits.
  static constexpr std::array<std::array<int, 2>, 3> kBands = {{{1, 9}, {10, 26}, {27, 40}}};
  try {
    for (const auto& band : kBands) {
      try {
        const QrCode code = QrCode::encodeSegments(shortest_qr_segments(text, band[0]),
                                                   QrCode::Ecc::MEDIUM, band[0], band[1],
                                                   /*mask=*/-1, /*boostEcl=*/false);
        QrSymbol symbol;
        symbol.version = code.getVersion();
        symbol.size = code.getSize();
        symbol.dark.resize(static_cast<std::size_t>(symbol.size) * symbol.size);
        for (int row = 0; row < symbol.size; ++row) {
          for (int column = 0; column < symbol.size; ++column) {
            symbol.dark[static_cast<std::size_t>(row) * symbol.size + column] =
                code.getModule(column, row);
          }
        }
        return symbol;
      } catch (const qrcodegen::data_too_long&) {
        // Try the next band.
      }
    }
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  return make_error("data too long");
}

Result<std::int32_t> draw_qr_code(Framebuffer& fb, std::string_view text, std::int32_t x,
                                  std::int32_t y, std::int32_t size) {
  Result<QrSymbol> encoded = encode_qr_code(text);
  if (!encoded) return encoded.error();
  const QrSymbol& symbol = *encoded;
  const std::int32_t span = symbol.size + 4;  // symbol plus a 2-module quiet zone on each side
  const std::int32_t module = std::max(size / span, 1);
  const std::int32_t total = span * module;
  fill_rounded_rect(fb, x, y, total, total, 10, 0xFFFFFFFF);

  const auto width = static_cast<std::int64_t>(fb.width());
  const auto height = static_cast<std::int64_t>(fb.height());
  for (int row = 0; row < symbol.size; ++row) {
    const std::int64_t top = std::int64_t{y} + std::int64_t{module} * (row + 2);
    if (top + module <= 0 || top >= height) continue;
    for (int column = 0; column < symbol.size; ++column) {
      if (!symbol.module(column, row)) continue;
      const std::int64_t left = std::int64_t{x} + std::int64_t{module} * (column + 2);
      if (left + module <= 0 || left >= width) continue;
      // Inside the buffer's reach, so the coordinates fit in 32 bits.
      fill_rect(fb, static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), module, module,
                0xFF000000);
    }
  }
  return total;
}

}  // namespace lumo
