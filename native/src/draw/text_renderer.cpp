#include "draw/text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "utf8_text.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

extern "C" {
extern const unsigned char lumo_font_dejavu_sans_bold[];
extern const std::size_t lumo_font_dejavu_sans_bold_size;
}

namespace lumo {
namespace {

constexpr std::size_t kInitialCacheCapacity = 448;
// Blends kept per glyph (a glyph of the Browse screen is drawn with one to three), and the largest
// glyph that gets them, so the cache stays small at any text size.
constexpr std::size_t kMaxTints = 4;
constexpr std::size_t kMaxTintedPixels = 128 * 128;

// Float to 32-bit integer the saturating way: NaN gives 0, out-of-range values the nearest end.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

std::uint64_t cache_key(char32_t cp, std::uint32_t size_key) {
  return (static_cast<std::uint64_t>(cp) << 32) | size_key;
}

std::uint16_t read_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The words of a text: the parts between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t before = pos;
    char32_t cp = 0;
    next_code_point(text, pos, cp);
    const bool blank = is_unicode_white_space(cp);
    if (!blank && word_start == std::string_view::npos) word_start = before;
    if (blank && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, before - word_start));
      word_start = std::string_view::npos;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace

std::span<const std::uint8_t> embedded_font() {
  return {lumo_font_dejavu_sans_bold, lumo_font_dejavu_sans_bold_size};
}

std::uint32_t glyph_size_key(float px) {
  const float v = px * 10.0f;
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

struct TextRenderer::Font {
  std::vector<std::uint8_t> owned;  // the bytes when they were copied in
  stbtt_fontinfo info{};
  int units_per_em = 0;
  int ascent = 0;  // hhea ascent in font units

  float scale(float px) const {
    return units_per_em > 0 ? px / static_cast<float>(units_per_em) : 0.0f;
  }
};

Result<TextRenderer> TextRenderer::create(Framebuffer& framebuffer) {
  // The embedded bytes live as long as the program, so they are parsed in place.
  return load(framebuffer, embedded_font(), /*copy=*/false);
}

Result<TextRenderer> TextRenderer::create_from_bytes(Framebuffer& framebuffer,
                                                     std::span<const std::uint8_t> bytes) {
  return load(framebuffer, bytes, /*copy=*/true);
}

Result<TextRenderer> TextRenderer::load(Framebuffer& framebuffer,
                                        std::span<const std::uint8_t> bytes, bool copy) {
  auto font = std::make_unique<Font>();
  if (copy) {
    font->owned.assign(bytes.begin(), bytes.end());
    bytes = font->owned;
  }
  const unsigned char* data = bytes.data();
  // stb_truetype reads table offsets without bounds checks, so only a file holding an sfnt
  // header and a table directory is handed to it.
  if (bytes.size() < 12 || stbtt_GetNumberOfFonts(data) < 1) {
    return make_error("Failed to load embedded font: not a TrueType font");
  }
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0 || static_cast<std::size_t>(offset) + 12 > bytes.size() ||
      static_cast<std::size_t>(offset) + 12 + 16 * std::size_t{read_u16(data + offset + 4)} >
          bytes.size() ||
      stbtt_InitFont(&font->info, data, offset) == 0) {
    return make_error("Failed to load embedded font: not a TrueType font");
  }
  if (static_cast<std::size_t>(font->info.head) + 54 > bytes.size() ||
      static_cast<std::size_t>(font->info.hhea) + 36 > bytes.size()) {
    return make_error("Failed to load embedded font: truncated font tables");
  }
  font->units_per_em = read_u16(data + font->info.head + 18);
  if (font->units_per_em == 0) {
    return make_error("Failed to load embedded font: units per em is zero");
  }
  int descent = 0, line_gap = 0;
  stbtt_GetFontVMetrics(&font->info, &font->ascent, &descent, &line_gap);
  return TextRenderer(framebuffer, std::move(font));
}

TextRenderer::TextRenderer(Framebuffer& framebuffer, std::unique_ptr<Font> font)
    : font_(std::move(font)), framebuffer_(&framebuffer) {
  glyph_cache_.reserve(kInitialCacheCapacity);
}

TextRenderer::TextRenderer(TextRenderer&&) noexcept = default;
TextRenderer& TextRenderer::operator=(TextRenderer&&) noexcept = default;
TextRenderer::~TextRenderer() = default;

float TextRenderer::baseline_offset(float px) const {
  return static_cast<float>(font_->ascent) * px / static_cast<float>(font_->units_per_em);
}

std::int32_t TextRenderer::advance_of(char32_t cp, float px) const {
  const int glyph = stbtt_FindGlyphIndex(&font_->info, static_cast<int>(cp));
  int advance = 0, left_bearing = 0;
  stbtt_GetGlyphHMetrics(&font_->info, glyph, &advance, &left_bearing);
  return saturate_i32(static_cast<float>(advance) * font_->scale(px));
}

CachedGlyph TextRenderer::rasterise(char32_t cp, float px) const {
  CachedGlyph glyph;
  if (!(px > 0.0f)) return glyph;  // empty glyph, the pen does not move
  const int index = stbtt_FindGlyphIndex(&font_->info, static_cast<int>(cp));
  const float scale = font_->scale(px);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&font_->info, index, scale, scale, &x0, &y0, &x1, &y1);
  if (x1 > x0 && y1 > y0) {
    glyph.width = static_cast<std::size_t>(x1 - x0);
    glyph.height = static_cast<std::size_t>(y1 - y0);
    glyph.coverage.assign(glyph.width * glyph.height, 0);
    stbtt_MakeGlyphBitmap(&font_->info, glyph.coverage.data(), x1 - x0, y1 - y0, x1 - x0, scale,
                          scale, index);
    glyph.ink_left = glyph.width;
    glyph.ink_top = glyph.height;
    for (std::size_t r = 0; r < glyph.height; ++r) {
      for (std::size_t k = 0; k < glyph.width; ++k) {
        if (glyph.coverage[r * glyph.width + k] == 0) continue;
        glyph.ink_left = std::min(glyph.ink_left, k);
        glyph.ink_right = std::max(glyph.ink_right, k + 1);
        glyph.ink_top = std::min(glyph.ink_top, r);
        glyph.ink_bottom = r + 1;
      }
    }
    if (glyph.ink_bottom == 0) glyph.ink_left = glyph.ink_top = 0;
  }
  glyph.xmin = x0;
  // y0 is the bitmap's top row relative to the baseline with y growing downwards, so the top lies
  // -y0 pixels above the baseline.
  glyph.y_offset = saturate_i32(std::round(static_cast<double>(baseline_offset(px)) + y0));
  glyph.advance = advance_of(cp, px);
  return glyph;
}

namespace {

// The glyph's ink box blended in `colour` over `under`, made on first use.
const Colour* tint_of(CachedGlyph& glyph, Colour colour, Colour under) {
  for (const CachedGlyph::Tint& tint : glyph.tints) {
    if (tint.colour == colour && tint.under == under) return tint.pixels.data();
  }
  if (glyph.tints.size() >= kMaxTints) glyph.tints.erase(glyph.tints.begin());
  CachedGlyph::Tint& tint = glyph.tints.emplace_back();
  tint.colour = colour;
  tint.under = under;
  for (std::size_t r = glyph.ink_top; r < glyph.ink_bottom; ++r) {
    for (std::size_t k = glyph.ink_left; k < glyph.ink_right; ++k) {
      Colour pixel = under;
      blend_into(pixel, colour, glyph.coverage[r * glyph.width + k]);
      tint.pixels.push_back(pixel);
    }
  }
  return tint.pixels.data();
}

}  // namespace

void TextRenderer::draw_glyph(CachedGlyph& glyph, std::int64_t left, std::int64_t top,
                              Colour colour) {
  Framebuffer& fb = *framebuffer_;
  const auto buffer_w = static_cast<std::int64_t>(fb.width());
  const auto buffer_h = static_cast<std::int64_t>(fb.height());
  const auto ink_left = static_cast<std::int64_t>(glyph.ink_left);
  const auto ink_top = static_cast<std::int64_t>(glyph.ink_top);
  const auto ink_width = static_cast<std::int64_t>(glyph.ink_right - glyph.ink_left);
  // Only the ink box is visited (pixels of zero coverage are left alone), clipped to the buffer.
  const std::int64_t r0 = std::max<std::int64_t>(ink_top, -top);
  const std::int64_t r1 =
      std::min<std::int64_t>(static_cast<std::int64_t>(glyph.ink_bottom), buffer_h - top);
  const std::int64_t k0 = std::max<std::int64_t>(ink_left, -left);
  const std::int64_t k1 =
      std::min<std::int64_t>(static_cast<std::int64_t>(glyph.ink_right), buffer_w - left);
  if (r0 >= r1 || k0 >= k1) return;
  const std::int64_t columns = k1 - k0;

  // Text nearly always lies on one flat fill: a row of the ink box that holds only the colour
  // found at its first pixel is a copy of the glyph's blend over that colour; other rows (a
  // neighbour's edge reaching in, a border underneath) are blended pixel by pixel. Huge glyphs
  // are always blended, to keep the cache small.
  const bool tinted = glyph.coverage.size() <= kMaxTintedPixels;
  const Colour under = fb.pixels()[(top + r0) * buffer_w + left + k0];
  const Colour* tint = nullptr;
  for (std::int64_t r = r0; r < r1; ++r) {
    Colour* pixels = fb.pixels() + ((top + r) * buffer_w + left + k0);
    Colour differs = 0;
    for (std::int64_t k = 0; k < columns; ++k) differs |= pixels[k] ^ under;  // vectorises
    if (tinted && differs == 0) {
      if (tint == nullptr) tint = tint_of(glyph, colour, under);
      std::memcpy(pixels, tint + (r - ink_top) * ink_width + (k0 - ink_left),
                  static_cast<std::size_t>(columns) * sizeof(Colour));
      continue;
    }
    const std::uint8_t* row =
        glyph.coverage.data() + r * static_cast<std::int64_t>(glyph.width) + k0;
    for (std::int64_t k = 0; k < columns; ++k) blend_into(pixels[k], colour, row[k]);
  }
}

void TextRenderer::draw_text(std::string_view text, std::int32_t x, std::int32_t y, Colour colour,
                             float px) {
  const std::uint32_t size_key = glyph_size_key(px);
  std::int64_t pen = x;
  std::size_t pos = 0;
  char32_t cp = 0;
  while (next_code_point(text, pos, cp)) {
    const std::uint64_t key = cache_key(cp, size_key);
    auto it = glyph_cache_.find(key);
    if (it == glyph_cache_.end()) it = glyph_cache_.emplace(key, rasterise(cp, px)).first;
    CachedGlyph& glyph = it->second;
    if (glyph.width != 0 && glyph.height != 0) {
      draw_glyph(glyph, pen + glyph.xmin, static_cast<std::int64_t>(y) + glyph.y_offset, colour);
    }
    pen += glyph.advance;
  }
}

std::int32_t TextRenderer::measure_text(std::string_view text, float px) const {
  std::int64_t width = 0;
  std::size_t pos = 0;
  char32_t cp = 0;
  while (next_code_point(text, pos, cp)) width += advance_of(cp, px);
  return saturate_i32(static_cast<double>(width));
}

const CachedGlyph* TextRenderer::cached_glyph(char32_t cp, float px) const {
  const auto it = glyph_cache_.find(cache_key(cp, glyph_size_key(px)));
  return it == glyph_cache_.end() ? nullptr : &it->second;
}

std::vector<std::string> TextRenderer::wrap_text(std::string_view text, std::int32_t max_width,
                                                 float px) const {
  std::vector<std::string> lines;
  const std::int64_t limit = max_width;
  const std::int64_t space_width = measure_text(" ", px);

  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view paragraph = trim_unicode_white_space(
        text.substr(start, end == std::string_view::npos ? end : end - start));
    if (paragraph.empty()) {
      lines.emplace_back();
    } else {
      std::string line;
      std::int64_t line_width = 0;
      for (const std::string_view word : split_words(paragraph)) {
        const std::int64_t word_width = measure_text(word, px);

        if (!line.empty()) {
          const std::int64_t new_width = line_width + space_width + word_width;
          if (new_width <= limit) {
            line += ' ';
            line += word;
            line_width = new_width;
            continue;
          }
          lines.push_back(std::move(line));
          line.clear();
          line_width = 0;
        }
        if (word_width <= limit) {
          line.assign(word);
          line_width = word_width;
          continue;
        }
        // Too wide for any line: break it between code points.
        std::string piece;
        std::int64_t piece_width = 0;
        std::size_t at = 0;
        char32_t cp = 0;
        while (at < word.size()) {
          const std::size_t from = at;
          next_code_point(word, at, cp);
          const std::int64_t cp_width = advance_of(cp, px);
          if (!piece.empty() && piece_width + cp_width > limit) {
            lines.push_back(std::move(piece));
            piece.clear();
            piece_width = 0;
          }
          piece.append(word.substr(from, at - from));
          piece_width += cp_width;
        }
        line = std::move(piece);
        line_width = piece_width;
      }
      if (!line.empty()) lines.push_back(std::move(line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string TextRenderer::shorten_middle(std::string_view text, std::int32_t max_width,
                                         float px) const {
  if (measure_text(text, px) <= max_width) return std::string(text);
  constexpr std::string_view kEllipsis = "…";
  struct Piece {
    std::size_t from, to;
    std::int64_t width;
  };
  std::vector<Piece> pieces;
  std::size_t at = 0;
  char32_t cp = 0;
  while (at < text.size()) {
    const std::size_t from = at;
    next_code_point(text, at, cp);
    pieces.push_back({from, at, advance_of(cp, px)});
  }
  const std::int64_t room = std::int64_t{max_width} - measure_text(kEllipsis, px);
  // The head takes what fits in half the room, the tail the rest, then the head any room left.
  std::size_t head = 0, tail = 0;
  std::int64_t used = 0;
  while (head < pieces.size() && used + pieces[head].width <= room / 2)
    used += pieces[head++].width;
  while (head + tail < pieces.size() && used + pieces[pieces.size() - 1 - tail].width <= room)
    used += pieces[pieces.size() - 1 - tail++].width;
  while (head + tail < pieces.size() && used + pieces[head].width <= room)
    used += pieces[head++].width;
  std::string out(text.substr(0, head == 0 ? 0 : pieces[head - 1].to));
  out += kEllipsis;
  if (tail > 0) out += text.substr(pieces[pieces.size() - tail].from);
  return out;
}

std::vector<std::string> TextRenderer::fit_lines(std::string_view text, std::int32_t max_width,
                                                 float px, std::size_t max_lines) const {
  max_lines = std::max<std::size_t>(max_lines, 1);
  if (text.find('\n') == std::string_view::npos && measure_text(text, px) <= max_width)
    return {std::string(text)};
  std::vector<std::string> lines = wrap_text(text, max_width, px);
  if (lines.size() <= max_lines) return lines;
  // Walk the text over the lines that stay: each holds the text's next words in order, with one
  // space for every run of white space. What follows is the rest, kept as it was written (a word
  // broken over lines stays whole), with line feeds as spaces.
  std::size_t at = 0;
  const auto skip_white_space = [&] {
    std::size_t next = at;
    char32_t cp = 0;
    while (next_code_point(text, next, cp) && is_unicode_white_space(cp)) at = next;
  };
  for (std::size_t i = 0; i + 1 < max_lines; ++i) {
    skip_white_space();
    for (const char c : lines[i]) {
      if (c == ' ')
        skip_white_space();
      else
        ++at;  // the text's own byte
    }
  }
  skip_white_space();
  std::string rest(trim_unicode_white_space(text.substr(std::min(at, text.size()))));
  std::replace(rest.begin(), rest.end(), '\n', ' ');
  lines.resize(max_lines - 1);
  lines.push_back(shorten_middle(rest, max_width, px));
  return lines;
}

}  // namespace lumo
