#include "screens/overlay_panel.h"
#include "screens/share_qr/share_qr_screen.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState& app, const screen::ShareQr&) {
  draw_overlay_panel(painter,
                     {620, 580, 0xFF131A2A, app.local_ip == "127.0.0.1" ? 0xFFEF4444 : 0xFF38BDF8});
}

}  // namespace lumo
