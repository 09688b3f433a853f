/*
 * Draws the shared frame of every overlay: it dims the screen, then draws a rounded panel centred
 * on it, and returns the panel's top-left corner. Callers place all their text and boxes as
 * offsets from that corner.
 */
#include "screens/overlay_panel.h"

#include "draw/graphics.h"
#include "draw/rounded_shapes.h"

namespace lumo {

PanelOrigin draw_overlay_panel(Framebuffer& fb, std::int32_t width, std::int32_t height,
                               std::int32_t panel_width, std::int32_t panel_height, Colour fill,
                               Colour border) {
  dim_screen(fb, width, height);
  // Integer halves truncate. A 1280 x 720 screen with a 660 x 560 panel gives an origin of (310,
  // 80).
  PanelOrigin origin{(width - panel_width) / 2, (height - panel_height) / 2};
  fill_rounded_rect(fb, origin.x, origin.y, panel_width, panel_height, 16, fill);
  // The 2-pixel border is stroked after the fill so the fill does not cover it. Both use the same
  // 16-pixel radius.
  stroke_rounded_rect(fb, origin.x, origin.y, panel_width, panel_height, 16, 2, border);
  return origin;
}

PanelOrigin draw_overlay_panel(Painter& painter, const PanelStyle& style) {
  return draw_overlay_panel(painter.fb, painter.width(), painter.height(), style.width,
                            style.height, style.fill, style.border);
}

}  // namespace lumo
