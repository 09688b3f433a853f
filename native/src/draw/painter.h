// What every drawing routine draws with: the back buffer, the text renderer, the screen layout and
// the language. Built once per frame, so drawers read the explorer's state without changing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "draw/bilingual.h"
#include "draw/framebuffer.h"
#include "draw/layout.h"
#include "draw/text_renderer.h"

namespace lumo {

struct Painter {
  Framebuffer& fb;
  TextRenderer& text;
  const Layout& layout;
  bool english = false;

  std::int32_t width() const { return static_cast<std::int32_t>(fb.width()); }
  std::int32_t height() const { return static_cast<std::int32_t>(fb.height()); }

  std::string_view say(const Bilingual& words) const { return words.pick(english); }

  void draw_text(std::string_view line, std::int32_t x, std::int32_t y, Colour colour, float px) {
    text.draw_text(line, x, y, colour, px);
  }

  // Draws a text inside a box max_width wide by the text layer's fitting rule (fit_lines): on at
  // most max_lines lines, line_step apart. Returns how many lines it drew.
  std::int32_t draw_fitted(std::string_view line, std::int32_t x, std::int32_t y, Colour colour,
                           float px, std::int32_t max_width, std::size_t max_lines = 1,
                           std::int32_t line_step = 0) {
    const std::vector<std::string> lines = text.fit_lines(line, max_width, px, max_lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      text.draw_text(lines[i], x, y + line_step * static_cast<std::int32_t>(i), colour, px);
    return static_cast<std::int32_t>(lines.size());
  }
};

}  // namespace lumo
