// Text in the embedded font (DejaVu Sans Bold 2.37): anti-aliased drawing into the back buffer
// with a glyph cache, measuring without rasterising, and greedy word wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "draw/framebuffer.h"
#include "result.h"

namespace lumo {

// The font file linked into the program at build time.
std::span<const std::uint8_t> embedded_font();

// One rasterised glyph at one size.
struct CachedGlyph {
  std::vector<std::uint8_t> coverage;  // width x height, row-major, top row first
  // The smallest box holding all non-zero coverage, in bitmap rows and columns: [ink_top,
  // ink_bottom) x [ink_left, ink_right); empty for a blank glyph.
  std::size_t ink_left = 0, ink_top = 0, ink_right = 0, ink_bottom = 0;
  // The ink box blended in one colour over one flat colour (row-major), for the last few pairs
  // the glyph was drawn with: drawn onto that colour, the glyph is a copy of these pixels.
  struct Tint {
    Colour colour = 0;
    Colour under = 0;
    std::vector<Colour> pixels;
  };
  std::vector<Tint> tints;
  std::size_t width = 0;
  std::size_t height = 0;
  std::int32_t xmin = 0;      // left column relative to the pen position
  std::int32_t y_offset = 0;  // top row relative to the y given to draw_text (top of the line)
  std::int32_t advance = 0;   // pen movement in whole pixels
};

// Pixel size x 10, truncated; 0 for sizes of 0 or less. Sizes with the same key share glyphs.
std::uint32_t glyph_size_key(float px);

class TextRenderer {
 public:
  // Parses the embedded font; the error text starts with "Failed to load embedded font".
  static Result<TextRenderer> create(Framebuffer& framebuffer);
  // Parses other font bytes (copied).
  static Result<TextRenderer> create_from_bytes(Framebuffer& framebuffer,
                                                std::span<const std::uint8_t> font_bytes);

  TextRenderer(TextRenderer&&) noexcept;
  TextRenderer& operator=(TextRenderer&&) noexcept;
  ~TextRenderer();

  // The framebuffer every text and shape is drawn into (not owned).
  Framebuffer& framebuffer() const { return *framebuffer_; }
  // Points the renderer at the framebuffer again after its owner moved it.
  void rebind(Framebuffer& framebuffer) { framebuffer_ = &framebuffer; }

  // Draws one line of UTF-8 text; y is the top of the line. Every code point is one glyph (a line
  // feed too). Returns nothing; pixels outside the buffer are skipped.
  void draw_text(std::string_view text, std::int32_t x, std::int32_t y, Colour colour, float px);

  // Sum of the truncated advance widths at px; never rasterises and leaves the cache alone.
  std::int32_t measure_text(std::string_view text, float px) const;

  // Greedy wrapping into lines no wider than max_width (unless one code point is); at least one
  // line. Paragraphs split at line feeds, words at runs of Unicode white space.
  std::vector<std::string> wrap_text(std::string_view text, std::int32_t max_width, float px) const;

  // The text when it is no wider than max_width; else its first and last code points around "…",
  // as many of each as fit (about half the room each), never wider than max_width unless "…" is.
  std::string shorten_middle(std::string_view text, std::int32_t max_width, float px) const;

  // The one rule for a text in a box: a text no wider than max_width (and without a line feed)
  // comes back as itself on one line; else the lines of wrap_text when there are at most
  // max_lines; else the first max_lines - 1 of them and, last, the rest shortened in its middle.
  // At least one line; max_lines below 1 counts as 1.
  std::vector<std::string> fit_lines(std::string_view text, std::int32_t max_width, float px,
                                     std::size_t max_lines) const;

  // Baseline distance below the top of the line at px.
  float baseline_offset(float px) const;

  // The cache entry for a code point at a size, or null when it has not been drawn yet.
  const CachedGlyph* cached_glyph(char32_t cp, float px) const;
  std::size_t glyph_cache_size() const { return glyph_cache_.size(); }

 private:
  struct Font;
  struct KeyHash {
    std::size_t operator()(std::uint64_t key) const noexcept {
      return static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ULL >> 17);
    }
  };
  TextRenderer(Framebuffer& framebuffer, std::unique_ptr<Font> font);
  static Result<TextRenderer> load(Framebuffer& framebuffer, std::span<const std::uint8_t> bytes,
                                   bool copy);
  CachedGlyph rasterise(char32_t cp, float px) const;
  void draw_glyph(CachedGlyph& glyph, std::int64_t left, std::int64_t top, Colour colour);
  std::int32_t advance_of(char32_t cp, float px) const;

  std::unique_ptr<Font> font_;
  Framebuffer* framebuffer_;
  std::unordered_map<std::uint64_t, CachedGlyph, KeyHash> glyph_cache_;
};

}  // namespace lumo
