/*
 * Draws the update overlay and the two panels shown during a self-update. draw_overlay lays out
 * the versions, a description box that depends on whether a newer version exists, and the A/B
 * buttons. The border colour is also picked from has_update. draw_update_progress and
 * draw_update_done are called from inside the install, and each presents the framebuffer itself.
 */
#include <algorithm>
#include <string>

#include "draw/rounded_shapes.h"
#include "screens/panel_rows.h"
#include "screens/update/update_screen.h"

namespace lumo {
namespace {

constexpr Bilingual kTitle{"Lumo-File Software Update (OTA)", "Cập Nhật Phần Mềm Lumo-File (OTA)"};

}  // namespace

void draw_overlay(Painter& p, const ExplorerState&, const screen::UpdateScreen& current) {
  const UpdateInfo& info = current.info;
  // One flag drives the border colour, the box contents and the A button's label.
  const bool fresh = info.has_update;
  const PanelOrigin at =
      draw_overlay_panel(p, {640, 420, 0xFF131A2A, fresh ? 0xFFF59E0B : 0xFF0284C7});
  const std::string current_line =
      Bilingual{"Current Version: v{}", "Phiên bản hiện tại: v{}"}.format(p.english,
                                                                          {info.current_version});
  const std::string server_line = Bilingual{"Server Version: v{}", "Phiên bản máy chủ: v{}"}.format(
      p.english, {info.latest_version});
  draw_panel_texts(p, at,
                   {{30, 24, 22, 0xFFFFFFFF, p.say(kTitle)},
                    {30, 68, 15, 0xFF94A3B8, current_line},
                    {30, 94, 15, 0xFF38BDF8, server_line}});
  fill_panel_box(p, at, 24, 130, 592, 170, 10, 0xFF0B101D);
  // A 1-pixel outline is traced over the filled box at the same rectangle and radius.
  stroke_rounded_rect(p.fb, at.x + 24, at.y + 130, 592, 170, 10, 1, 0xFF1E293B);
  if (fresh) {
    const std::string headline =
        Bilingual{"New update v{} is available!", "Đã có bản cập nhật mới v{} sẵn sàng!"}.format(
            p.english, {info.latest_version});
    draw_panel_texts(p, at,
                     {{36, 148, 16, 0xFFFBBF24, headline},
                      {36, 176, 14, 0xFF94A3B8, "Nội dung cập nhật & tối ưu hóa:"}});
    // The description stays inside the box (12 pixels from its right edge), on up to two lines;
    // a second line moves the notes below it down.
    constexpr std::int32_t kBoxTextWidth = 24 + 592 - 12 - 36;
    const std::int32_t lines = p.draw_fitted(info.description, at.x + 36, at.y + 202, 0xFFF1F5F9,
                                             14, kBoxTextWidth, 2, 18);
    // A two-line description gives 18 and moves both notes down one line, from 236 and 260 to 254
    // and 278.
    const std::int32_t down = 18 * (lines - 1);
    draw_panel_texts(p, at,
                     {{36, 236 + down, 13, 0xFF34D399,
                       "• Tự động thay thế tệp nhị phân và khởi động lại tức thì."},
                      {36, 260 + down, 13, 0xFF38BDF8,
                       "• Quá trình tải dùng RAM ảo (/tmp), bảo vệ tuổi thọ thẻ nhớ MicroSD."}});
  } else {
    // With no newer version, the box states the current one. The text below is always Vietnamese.
    const std::string headline =
        Bilingual{"You are on the latest version (v{}).", "Bạn đang dùng bản mới nhất (v{})."}
            .format(p.english, {info.current_version});
    draw_panel_texts(
        p, at,
        {{36, 154, 16, 0xFF34D399, headline},
         {36, 190, 14, 0xFFF1F5F9, "Máy của bạn đã cài đặt bản phát hành chính thức mới nhất."},
         {36, 220, 13, 0xFF94A3B8,
          "Bạn vẫn có thể bấm nút dưới để tải và cài đặt đè lại gói ứng dụng"},
         {36, 242, 13, 0xFF94A3B8, "nếu gặp lỗi tệp tin hoặc muốn sửa chữa cài đặt."}});
  }
  fill_panel_box(p, at, 30, 360, 230, 42, 8, 0xFF0284C7);
  fill_panel_box(p, at, 280, 360, 160, 42, 8, 0xFF334155);
  draw_panel_texts(p, at,
                   {{45, 372, 16, 0xFFFFFFFF,
                     fresh ? p.say({"[A] Update Now", "[A] Nâng Cấp Ngay"})
                           : p.say({"[A] Reinstall", "[A] Cài Đặt Lại"})},
                    {325, 372, 15, 0xFFF1F5F9, p.say({"[B] Cancel", "[B] Hủy Bỏ"})}});
}

void draw_update_progress(Painter& p, std::string_view message, unsigned percent) {
  const PanelOrigin at = draw_overlay_panel(p, {600, 240, 0xFF131A2A, 0xFF0284C7});
  draw_panel_texts(p, at, {{30, 24, 20, 0xFFFFFFFF, p.say(kTitle)}});
  p.draw_fitted(message, at.x + 30, at.y + 70, 0xFFF1F5F9, 16, 600 - 2 * 30);
  fill_panel_box(p, at, 30, 110, 540, 24, 6, 0xFF1E293B);
  // The bar is clamped to a full width of 540 pixels. For example, 37 gives 199.8, which truncates
  // to 199.
  const float filled = static_cast<float>(std::min(percent, 100u)) / 100.0f * 540.0f;
  const auto bar = static_cast<std::int32_t>(filled);
  // At 0 the empty track is left without a zero-width box on it.
  if (bar > 0) fill_panel_box(p, at, 30, 110, bar, 24, 6, 0xFF0284C7);
  // The label shows the percent as given, unclamped, centred roughly over the bar.
  const std::string label = std::to_string(percent) + "%";
  draw_panel_texts(p, at, {{285, 114, 14, 0xFFFFFFFF, label}});
  // Presented here because the install runs inside a key handler, where no frame loop draws in the
  // meantime.
  p.fb.present();
}

void draw_update_done(Painter& p) {
  const PanelOrigin at = draw_overlay_panel(p, {600, 240, 0xFF131A2A, 0xFF10B981});
  // The headline is always Vietnamese text, and the second line follows the language.
  draw_panel_texts(p, at,
                   {{30, 26, 22, 0xFF34D399, "★ CẬP NHẬT HOÀN TẤT!"},
                    {30, 80, 16, 0xFFFFFFFF,
                     p.say({"Update successful! Restarting app...",
                            "Cập nhật thành công! Đang tự khởi động lại..."})}});
  p.fb.present();
}

}  // namespace lumo
