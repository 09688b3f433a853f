#include "screens/overlay_panel.h"
#include "screens/update/update_screen.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState&, const screen::UpdateScreen& current) {
  draw_overlay_panel(painter,
                     {640, 420, 0xFF131A2A, current.info.has_update ? 0xFFF59E0B : 0xFF0284C7});
}

}  // namespace lumo
