/*
 * Drives the text view's scrolling. The view holds a byte offset and a line number for the top of
 * the page, plus the page read from there. line_down and line_up move both by one line. R1 jumps
 * to the offset where the current page ended. L1 repeats line_up up to a page's worth of lines.
 * Any move re-reads the page through load_page, and the geometry is recomputed on every key from
 * the framebuffer size.
 */
#include "model/text_pager.h"
#include "screens/text_view/text_view_screen.h"

namespace lumo {
namespace {

// Loads the page at the view's top line; a read that fails keeps the page shown.
void load_page(screen::TextView& view, const TextViewGeometry& geometry) {
  if (auto page = read_text_page(view.path, view.top_offset, geometry.lines_per_page,
                                 geometry.line_bytes)) {
    view.lines = std::move(page->lines);
    view.more_below = page->more_below;
    view.next_offset = page->next_offset;
  }
}

bool line_down(screen::TextView& view) {
  // Past the last page there is nothing below to scroll to.
  if (!view.more_below) return false;
  const auto next = next_line_start(view.path, view.top_offset);
  // An unchanged offset would bump top_line without moving the text, so it counts as no move.
  if (!next || *next == view.top_offset) return false;
  view.top_offset = *next;
  ++view.top_line;
  return true;
}

bool line_up(screen::TextView& view) {
  if (view.top_line == 0) return false;
  const auto previous = previous_line_start(view.path, view.top_offset);
  if (!previous) return false;
  view.top_offset = *previous;
  --view.top_line;
  return true;
}

}  // namespace

TextViewGeometry text_view_geometry(std::int32_t width, std::int32_t height) {
  TextViewGeometry geometry;
  // A 1280 x 720 screen gives a 1200 x 640 panel. Small screens are held at 200 x 160.
  geometry.panel_width = std::max(width - 80, 200);
  geometry.panel_height = std::max(height - 80, 160);
  // 64 pixels are the header, where the drawing starts lines at y + 64, and 44 are the key hint at
  // the bottom. For 640 this gives (640 - 108) / 22 = 24 rows, and the minimum panel gives 2.
  const std::int32_t text_rows = (geometry.panel_height - 64 - 44) / kTextLineHeight;
  geometry.lines_per_page = static_cast<std::size_t>(std::max(text_rows, 1));
  // About the widest a line of narrow characters gets at this size; the drawing measures the rest.
  geometry.line_bytes = static_cast<std::size_t>(std::max((geometry.panel_width - 60) / 5, 16));
  return geometry;
}

std::optional<screen::TextView> open_text_view(const std::filesystem::path& path, std::string name,
                                               std::int32_t width, std::int32_t height) {
  const TextViewGeometry geometry = text_view_geometry(width, height);
  auto page = read_text_page(path, 0, geometry.lines_per_page, geometry.line_bytes);
  if (!page) return std::nullopt;
  screen::TextView view;
  view.path = path;
  view.name = std::move(name);
  view.lines = std::move(page->lines);
  view.more_below = page->more_below;
  view.next_offset = page->next_offset;
  return view;
}

AppState handle_button(ExplorerState& app, screen::TextView& current, Button button) {
  const TextViewGeometry geometry =
      text_view_geometry(static_cast<std::int32_t>(app.framebuffer.width()),
                         static_cast<std::int32_t>(app.framebuffer.height()));
  bool moved = false;
  switch (button) {
    case Button::A:
    case Button::B:
      return screen::Browse{};
    case Button::Down:
      moved = line_down(current);
      break;
    case Button::Up:
      moved = line_up(current);
      break;
    case Button::R1:
      if (current.more_below) {
        current.top_offset = current.next_offset;
        // top_line advances by the lines actually shown, which can be fewer than a full page.
        current.top_line += current.lines.size();
        moved = true;
      }
      break;
    case Button::L1:
      // No earlier page offset is kept, so L1 steps back one line at a time. It stops at the
      // file's start.
      for (std::size_t i = 0; i < geometry.lines_per_page && line_up(current); ++i) moved = true;
      break;
    default:
      break;
  }
  // The page is re-read only after a move. An unmoved key keeps the page already loaded.
  if (moved) load_page(current, geometry);
  return current;
}

}  // namespace lumo
