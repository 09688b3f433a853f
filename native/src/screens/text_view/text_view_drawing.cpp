#include "draw/graphics.h"
#include "screens/overlay_panel.h"
#include "screens/text_view/text_view_screen.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr Bilingual kKeys{"[Up/Down] Scroll   [L1/R1] Page   [B] Close   •   Line {}",
                          "[Lên/Xuống] Cuộn   [L1/R1] Trang   [B] Đóng   •   Dòng {}"};

// The longest start of `line`, cut at a character boundary, no wider than `width` pixels.
std::string_view fitting(const Painter& painter, std::string_view line, std::int32_t width,
                         float px) {
  if (painter.text.measure_text(line, px) <= width) return line;
  // Widths of the cuts grow with the byte limit: the last limit that fits, between one known to
  // fit (nothing) and one known not to (the whole line).
  std::size_t low = 0, high = line.size();
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    if (painter.text.measure_text(cut_at_char_boundary(line, mid), px) <= width) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return cut_at_char_boundary(line, low);
}

}  // namespace

void draw_overlay(Painter& painter, const ExplorerState&, const screen::TextView& view) {
  const TextViewGeometry geometry = text_view_geometry(painter.width(), painter.height());
  const PanelOrigin at = draw_overlay_panel(
      painter, {geometry.panel_width, geometry.panel_height, 0xFF131A2A, 0xFF38BDF8});
  const std::int32_t inner = geometry.panel_width - 60;
  // A long name keeps its end (the extension) and loses its middle; file lines are cut at the end.
  painter.draw_fitted(view.name, at.x + 30, at.y + 20, 0xFFFFFFFF, 20, inner);
  fill_rect(painter.fb, at.x + 20, at.y + 54, geometry.panel_width - 40, 1, 0xFF1E293B);
  std::int32_t y = at.y + 64;
  for (const std::string& line : view.lines) {
    painter.draw_text(fitting(painter, line, inner, kTextSize), at.x + 30, y, 0xFFE2E8F0,
                      kTextSize);
    y += kTextLineHeight;
  }
  const std::string keys = kKeys.format(painter.english, {std::to_string(view.top_line + 1)});
  painter.draw_text(keys, at.x + 30, at.y + geometry.panel_height - 34, 0xFF94A3B8, 13);
}

}  // namespace lumo
