/*
 * Draws the hotspot QR overlay: a panel, the network name, a QR code built from kHotspotJoinText,
 * three numbered steps and one return box. It reads no explorer state, so every frame of this
 * screen is the same.
 */
#include "draw/qr_code.h"
#include "model/share_link.h"
#include "screens/panel_rows.h"
#include "screens/wifi_qr/wifi_qr_screen.h"

namespace lumo {

void draw_overlay(Painter& p, const ExplorerState&, const screen::WifiQr&) {
  const PanelOrigin at = draw_overlay_panel(p, {540, 580, 0xFF131A2A, 0xFF38BDF8});
  draw_panel_texts(p, at,
                   {{30, 24, 22, 0xFFFFFFFF, "1-Tap Direct Wi-Fi Connection"},
                    {30, 54, 15, 0xFF38BDF8, "SSID: Lumo-TrimUI-Share (No Password)"}});
  (void)draw_qr_code(p.fb, kHotspotJoinText, at.x + 130, at.y + 88, 280);
  draw_panel_texts(
      p, at,
      {{30, 395, 14, 0xFFF1F5F9, "1. Point iPhone or Android camera at this QR code."},
       {30, 422, 14, 0xFF10B981, "2. Tap 'Join Lumo-TrimUI-Share' prompt to connect."},
       {30, 450, 14, 0xFF94A3B8, "3. Return [B] and scan any file/folder QR to download!"}});
  // The box is filled before its label is drawn, so the text lands on top of it.
  fill_panel_box(p, at, 30, 525, 480, 36, 8, 0xFF334155);
  draw_panel_texts(p, at, {{130, 534, 15, 0xFFF59E0B, "Press [B] or [A] to Return to Guide"}});
}

}  // namespace lumo
