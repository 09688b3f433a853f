#include "screens/organize_preview/organize_preview_screen.h"
#include "screens/overlay_panel.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState&, const screen::OrganizePreview&) {
  draw_overlay_panel(painter, {660, 560, 0xFF131A2A, 0xFF10B981});
}

}  // namespace lumo
