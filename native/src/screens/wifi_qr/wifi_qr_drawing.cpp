#include "screens/overlay_panel.h"
#include "screens/wifi_qr/wifi_qr_screen.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState&, const screen::WifiQr&) {
  draw_overlay_panel(painter, {540, 580, 0xFF131A2A, 0xFF38BDF8});
}

}  // namespace lumo
