#include "screens/overlay_panel.h"
#include "screens/wifi_menu/wifi_menu_screen.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState&, const screen::WifiMenu&) {
  draw_overlay_panel(painter, {600, 580, 0xFF131A2A, 0xFF06B6D4});
}

}  // namespace lumo
