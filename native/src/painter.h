// What every drawing routine draws with: the back buffer, the text renderer, the screen layout and
// the language. Built once per frame, so drawers read the explorer's state without changing it.
#pragma once

#include <cstdint>
#include <string_view>

#include "bilingual.h"
#include "framebuffer.h"
#include "layout.h"
#include "text_renderer.h"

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
};

}  // namespace lumo
