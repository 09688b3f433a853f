// The frame every overlay draws first: the dimmed screen and a centred rounded panel.
#pragma once

#include <cstdint>

#include "draw/framebuffer.h"
#include "draw/painter.h"

namespace lumo {

struct PanelOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PanelStyle {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Colour fill = 0;
  Colour border = 0;
};

// Dims the whole screen, then draws the centred rounded panel; returns its top-left corner.
PanelOrigin draw_overlay_panel(Framebuffer& fb, std::int32_t width, std::int32_t height,
                               std::int32_t panel_width, std::int32_t panel_height, Colour fill,
                               Colour border);

// The same over the painter's whole screen.
PanelOrigin draw_overlay_panel(Painter& painter, const PanelStyle& style);

}  // namespace lumo
