#include "screens/operations_menu/operations_menu_screen.h"
#include "screens/overlay_panel.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState&, const screen::OperationsMenu&) {
  draw_overlay_panel(painter, {640, 590, 0xFF131A2A, 0xFF0284C7});
}

}  // namespace lumo
