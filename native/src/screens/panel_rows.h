// Lines of text placed on an overlay panel, given by their offset from the panel's corner.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "draw/framebuffer.h"
#include "draw/painter.h"
#include "draw/rounded_shapes.h"
#include "screens/overlay_panel.h"

namespace lumo {

struct PanelText {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  float px = 14;
  Colour colour = 0;
  std::string_view text;
};

inline void draw_panel_texts(Painter& painter, PanelOrigin at,
                             std::initializer_list<PanelText> lines) {
  for (const PanelText& line : lines)
    painter.draw_text(line.text, at.x + line.dx, at.y + line.dy, line.colour, line.px);
}

// A filled rounded box at an offset from the panel's corner.
inline void fill_panel_box(Painter& painter, PanelOrigin at, std::int32_t dx, std::int32_t dy,
                           std::int32_t w, std::int32_t h, std::int32_t radius, Colour colour) {
  fill_rounded_rect(painter.fb, at.x + dx, at.y + dy, w, h, radius, colour);
}

}  // namespace lumo
