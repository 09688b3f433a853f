#include "screens/confirm_delete/confirm_delete_screen.h"
#include "screens/overlay_panel.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState&, const screen::ConfirmDelete&) {
  draw_overlay_panel(painter, {540, 250, 0xFF1E1E2E, 0xFFEF4444});
}

}  // namespace lumo
