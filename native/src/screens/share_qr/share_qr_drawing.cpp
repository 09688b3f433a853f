/*
 * Draws the share overlay in one of two layouts, chosen by whether the handheld has a real network
 * address. The offline layout is a fixed help panel. The online layout shows the shared entry's
 * name, a QR code of the share link, the link itself and the web portal address on port 8866.
 * Every position is an offset from the panel corner returned by draw_overlay_panel. A link that
 * wraps to two lines pushes the lines below it down.
 */
#include <string>

#include "draw/qr_code.h"
#include "screens/panel_rows.h"
#include "screens/share_qr/share_qr_screen.h"

namespace lumo {
namespace {

// Fixed English help text only. Nothing from the app state is read.
void draw_offline(Painter& p) {
  const PanelOrigin at = draw_overlay_panel(p, {620, 580, 0xFF131A2A, 0xFFEF4444});
  draw_panel_texts(
      p, at,
      {{30, 24, 22, 0xFFEF4444, "Wi-Fi Offline / Disconnected"},
       {30, 54, 14, 0xFF94A3B8, "Cannot share to phone while device has no Wi-Fi IP."}});
  fill_panel_box(p, at, 24, 90, 572, 120, 10, 0xFF1E293B);
  draw_panel_texts(
      p, at,
      {{38, 106, 14, 0xFFF59E0B, "WHY 127.0.0.1 DOES NOT WORK ON PHONES:"},
       {38, 132, 14, 0xFFF1F5F9, "• 127.0.0.1 is 'localhost' (points to your phone itself)."},
       {38, 158, 14, 0xFF94A3B8, "• Phones cannot connect to 127.0.0.1 on TrimUI over the air."},
       {38, 184, 14, 0xFF38BDF8, "• Both devices must share a real Wi-Fi IP (e.g. 192.168.x.x)."}});
  fill_panel_box(p, at, 24, 225, 572, 150, 10, 0xFF1E293B);
  draw_panel_texts(
      p, at,
      {{38, 241, 14, 0xFF10B981, "EASY 10-SECOND FIX:"},
       {38, 267, 14, 0xFFF1F5F9, "1. Turn ON 'Personal Hotspot' on your iPhone / Android."},
       {38, 293, 14, 0xFFF1F5F9,
        "2. On TrimUI: go to Settings -> Wi-Fi and connect to your phone."},
       {38, 319, 14, 0xFF94A3B8,
        "3. Or press [SELECT] in Lumo-File for Hotspot direct connection."},
       {38, 345, 14, 0xFF34D399,
        "Once connected, your actual IP (e.g. 192.168.31.78) will show!"}});
  fill_panel_box(p, at, 30, 525, 560, 36, 8, 0xFF334155);
  draw_panel_texts(p, at, {{240, 534, 15, 0xFFF1F5F9, "Press [B] to Return"}});
}

void draw_online(Painter& p, const ExplorerState& app) {
  const PanelOrigin at = draw_overlay_panel(p, {620, 580, 0xFF131A2A, 0xFF38BDF8});
  std::string item;
  // The kind label is always Vietnamese text, whatever the language setting.
  if (app.share_entry)
    item = std::string(app.share_entry->is_dir ? "Thư mục (Nén ZIP)" : "Tập tin") + ": " +
           app.share_entry->name;
  const std::string address = app.local_ip + ":8866";
  const std::string portal =
      Bilingual{"Full SD Card Web Portal: http://{}", "Cổng Quản Lý Toàn Bộ Thẻ SD: http://{}"}
          .format(p.english, {address});
  draw_panel_texts(
      p, at,
      {{30, 24, 22, 0xFFFFFFFF,
        p.say({"Instant Wi-Fi Share & Download", "Chia Sẻ Không Dây & Tải Sang Điện Thoại"})}});
  // Texts keep 30 pixels from both sides of the panel.
  constexpr std::int32_t kTextWidth = 620 - 2 * 30;
  if (app.share_entry) p.draw_fitted(item, at.x + 30, at.y + 54, 0xFF94A3B8, 14, kTextWidth);
  (void)draw_qr_code(p.fb, app.share_url, at.x + 170, at.y + 86, 280);
  draw_panel_texts(p, at,
                   {{30, 390, 14, 0xFFF1F5F9,
                     p.say({"Scan QR with Phone Camera OR open browser to:",
                            "Mở Camera điện thoại quét mã QR HOẶC mở trình duyệt:"})}});
  // A long link takes a second line and moves the two lines below it down.
  const std::int32_t lines =
      p.draw_fitted(app.share_url, at.x + 30, at.y + 418, 0xFF38BDF8, 17, kTextWidth, 2, 20);
  // A one-line link gives 0, and a two-line link gives 20. That moves the portal line from 456 to
  // 476 and the note below it from 482 to 502.
  const std::int32_t down = 20 * (lines - 1);
  draw_panel_texts(p, at,
                   {{30, 456 + down, 14, 0xFF10B981, portal},
                    {30, 482 + down, 13, 0xFF94A3B8,
                     "Tốc độ mạng nội bộ cực nhanh (Bảo mật 100%, không qua trung gian)"}});
  fill_panel_box(p, at, 30, 525, 560, 36, 8, 0xFF334155);
  draw_panel_texts(
      p, at, {{230, 534, 15, 0xFFF59E0B, p.say({"Press [B] to Close", "Bấm [B] để đóng lại"})}});
}

}  // namespace

void draw_overlay(Painter& painter, const ExplorerState& app, const screen::ShareQr&) {
  // The loopback address stands for "no network address", so the phone-facing layout is replaced
  // by the help panel.
  if (app.local_ip == "127.0.0.1")
    draw_offline(painter);
  else
    draw_online(painter, app);
}

}  // namespace lumo
