#include "screens/extract_zip/extract_zip_screen.h"
#include "screens/overlay_panel.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState&, const screen::ExtractZip&) {
  draw_overlay_panel(painter, {640, 360, 0xFF131A2A, 0xFF06B6D4});
}

}  // namespace lumo
