/*
 * Draws the ZIP extraction dialog. It shows a title, the archive's name, the four destination
 * options and the key hint. Each option label has the dialog's folder stem filled into its {}
 * slot. The option matching current.option gets a cyan box, a marker and a larger font.
 */
#include <cstdint>
#include <string>

#include "draw/palette.h"
#include "draw/rounded_shapes.h"
#include "screens/extract_zip/extract_zip_screen.h"
#include "screens/overlay_panel.h"

namespace lumo {
namespace {

constexpr PanelStyle kExtractPanel{640, 360, 0xFF131A2A, 0xFF06B6D4};
constexpr Colour kCyan = 0xFF06B6D4;
// An option's label ends 10 pixels before the right edge of its highlight box (x 20 to 620).
constexpr std::int32_t kLabelWidth = 620 - 10 - 55;

constexpr Bilingual kExtractTitle{"Extract ZIP Options", "Tùy Chọn Giải Nén ZIP"};
// The options are indexed by the dialog's option, in the same order as extract_destination's
// cases: 0 is its own subfolder, 1 is the current folder, 2 is Roms and 3 is Apps.
constexpr Bilingual kOptions[] = {
    {"Create dedicated subfolder: {}/", "Tạo thư mục con riêng: {}/"},
    {"Extract here (Current folder)", "Giải nén ngay tại đây (Thư mục hiện tại)"},
    {"Move to ROMs folder: Roms/{}/", "Chuyển vào thư mục ROMs: Roms/{}/"},
    {"Install to Apps folder: Apps/{}/", "Cài đặt vào Apps: Apps/{}/"},
};
constexpr Bilingual kExtractKeys{"Press [A]: Start extraction   •   Press [B]: Cancel",
                                 "Phím [A]: Bắt đầu giải nén   •   Phím [B]: Hủy bỏ"};

}  // namespace

void draw_overlay(Painter& painter, const ExplorerState&, const screen::ExtractZip& current) {
  const PanelOrigin o = draw_overlay_panel(painter, kExtractPanel);
  painter.draw_text(painter.say(kExtractTitle), o.x + 30, o.y + 24, kWhite, 22);
  // The archive name is cut to the panel width less 30 pixels on each side, 580 pixels.
  painter.draw_fitted("File: " + current.zip_name, o.x + 30, o.y + 54, kAccent, 15,
                      kExtractPanel.width - 2 * 30);
  // Rows start at y + 98 and are 52 pixels apart. Option 3 sits at y + 254, and its highlight box
  // (12 above, 44 high) ends at y + 286, clear of the key hint at y + 334.
  for (int i = 0; i < 4; ++i) {
    const std::int32_t y = o.y + 98 + 52 * i;
    // Labels without a slot, such as option 1, come out unchanged. The others show the stem, e.g.
    // "Roms/game/" for a stem of "game".
    const std::string label = kOptions[i].format(painter.english, {current.folder_stem});
    if (i == current.option) {
      fill_rounded_rect(painter.fb, o.x + 20, y - 12, 600, 44, 8, 0xFF1E293B);
      stroke_rounded_rect(painter.fb, o.x + 20, y - 12, 600, 44, 8, 2, kCyan);
      painter.draw_text("►", o.x + 30, y, kCyan, 16);
      // The chosen label is drawn at size 16 in white; the others are drawn at 15 in the brighter
      // text colour.
      painter.draw_fitted(label, o.x + 55, y, kWhite, 16, kLabelWidth);
    } else {
      painter.draw_fitted(label, o.x + 55, y, kBrightText, 15, kLabelWidth);
    }
  }
  painter.draw_text(painter.say(kExtractKeys), o.x + 30, o.y + 334, kMutedText, 13);
}

}  // namespace lumo
