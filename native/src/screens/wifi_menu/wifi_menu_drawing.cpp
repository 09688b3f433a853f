/*
 * Draws the Wi-Fi menu overlay: a centred panel with a status line, a QR code of the portal's app
 * link, the link as text, and three key boxes. The hotspot marker is read once, and that one value
 * sets the status line and the Y box's colour and label, so the two never disagree within a frame.
 * All positions are offsets from the panel origin that draw_overlay_panel returns.
 */
#include <string>

#include "draw/qr_code.h"
#include "model/share_link.h"
#include "ops/hotspot.h"
#include "screens/panel_rows.h"
#include "screens/wifi_menu/wifi_menu_screen.h"

namespace lumo {

void draw_overlay(Painter& p, const ExplorerState& app, const screen::WifiMenu&) {
  const PanelOrigin at = draw_overlay_panel(p, {600, 580, 0xFF131A2A, 0xFF06B6D4});
  const bool hotspot = hotspot_is_on(app.device.hotspot_marker);  // looked at once per frame
  PanelText state{30, 50, 14, 0xFFF59E0B, "[Chua ket noi Wi-Fi - Bam [Y] de bat Hotspot]"};
  if (hotspot)
    state = {30, 50, 14, 0xFF10B981, "[Hotspot Tu Phat: Lumo-TrimUI-Share (192.168.43.1)]"};
  else if (app.local_ip != "127.0.0.1")
    state = {30, 50, 14, 0xFF10B981, "[Wi-Fi Da Ket Noi: San Sang]"};
  // The same link string feeds both the QR code and the text line under it, so what is scanned
  // matches what is printed.
  const std::string link = portal_apps_link(app.local_ip);
  draw_panel_texts(p, at, {{30, 22, 22, 0xFFFFFFFF, "Ket Noi Khong Day (Lumo-Connect)"}, state});
  (void)draw_qr_code(p.fb, link, at.x + 170, at.y + 80, 260);
  draw_panel_texts(
      p, at,
      {{30, 365, 14, 0xFFF1F5F9, "Quet ma QR bang Camera dien thoai hoac mo trinh duyet PC:"},
       {30, 395, 20, 0xFF06B6D4, link},
       {30, 430, 13, 0xFF94A3B8,
        "Cai 1-cham Lumo-Hub (Giao dien PS5), Lumo-Reel, Lumo-Wave, Lumo-Mind..."}});
  fill_panel_box(p, at, 24, 525, 175, 36, 8, 0xFF2563EB);
  // The Y box uses the same hotspot flag as its label, so its colour shows what pressing Y would
  // do.
  fill_panel_box(p, at, 209, 525, 165, 36, 8, hotspot ? 0xFFEF4444 : 0xFF059669);
  fill_panel_box(p, at, 384, 525, 192, 36, 8, 0xFF334155);
  draw_panel_texts(p, at,
                   {{34, 534, 13, 0xFFFFFFFF, "[X] QR Ket Noi Wi-Fi"},
                    {225, 534, 13, 0xFFFFFFFF, hotspot ? "[Y] Tat Hotspot" : "[Y] Bat Hotspot"},
                    {435, 534, 13, 0xFFF1F5F9, "[B] Dong Menu"}});
}

}  // namespace lumo
