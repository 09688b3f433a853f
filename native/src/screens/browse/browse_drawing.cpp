/*
 * Draws the Browse screen each frame from the explorer state: it clears only the parts that later
 * opaque fills do not cover, then paints the header with its status pills, the visible list rows,
 * a scrollbar when the list overflows, the optional details panel and the footer. Every drawer
 * reads ExplorerState and the Layout through the Painter and changes neither. draw_browse_screen
 * fixes the order, so the clear comes first and the footer is painted last. The header and footer
 * heights here must match what clear_background leaves out.
 */
#include <algorithm>
#include <optional>
#include <string_view>

#include "current_folder.h"
#include "draw/graphics.h"
#include "draw/palette.h"
#include "draw/rounded_shapes.h"
#include "model/directory_listing.h"
#include "screens/browse/browse_screen.h"
#include "screens/browse/details_panel.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr Colour kHeaderFill = 0xFF0F172A;
// Also the first row clear_background paints, so changing the header band must keep the two in
// step.
constexpr std::int32_t kHeaderRows = 57;  // the header band and its line below
// The footer band height; clear_background stops this many rows above the bottom.
constexpr std::int32_t kFooterRows = 48;

constexpr Bilingual kFreeLabel{"Free: ", "Trống: "};
constexpr Bilingual kOffline{"Offline / No Wi-Fi", "Chưa nối Wi-Fi"};
constexpr Bilingual kShareLabel{"Share: ", "Chia sẻ: "};
// The {} is filled with the item count by Bilingual::format.
constexpr Bilingual kCutCount{"Cut {} items", "Cắt {} mục"};
constexpr Bilingual kCopiedCount{"Copied {} items", "Chép {} mục"};
constexpr Bilingual kFooterPaste{
    "[A] Open  [B] Back  [X] Select  [Y] Share QR  [START] Paste {} items",
    "[A] Mở  [B] Lùi  [X] Chọn  [Y] Chia Sẻ QR  [START] Dán {} mục"};
constexpr Bilingual kFooterKeys{"[A] Open  [B] Back  [X] Select  [Y] Share QR  [START] Operations",
                                "[A] Mở  [B] Lùi  [X] Chọn  [Y] Chia Sẻ QR  [START] Thao Tác"};

}  // namespace

std::string clip_path_text(const std::filesystem::path& path) {
  std::string text = lossy_utf8(path.native());
  // Example: a 40-byte path starts at byte 15 and keeps 25 bytes; if byte 15 is a continuation
  // byte the start moves forward, so the kept tail can be shorter than 25 bytes.
  if (text.size() < 29) return text;
  std::size_t start = text.size() - 25;
  // Never start inside a character: move forward past continuation bytes.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return "..." + text.substr(start);
}

std::string list_row_name(const FileEntry& entry, const Layout& layout) {
  std::string name;
  const auto limit = static_cast<std::size_t>(layout.name_limit);
  // Lengths are in bytes: names up to name_limit bytes stay whole, longer ones are cut to name_cut
  // bytes at a character boundary and get "..." appended.
  if (entry.name.size() <= limit) {
    name = entry.name;
  } else {
    name = std::string(cut_at_char_boundary(entry.name, static_cast<std::size_t>(layout.name_cut)));
    name += "...";
  }
  // The star is added after the cut, so it does not count against name_limit.
  if (entry.is_favorite && entry.kind != FileKind::FavoritesHub && !is_parent_row(entry)) {
    name = "★ " + name;
  }
  return name;
}

namespace {

// A header badge; draw_pill places every one at y 14 with height 28, so only x, width, colours and
// text vary.
struct Pill {
  std::int32_t x;
  std::int32_t width;
  Colour fill;
  std::optional<Colour> border;
  std::string text;
  std::int32_t text_x;
  Colour text_colour;
  float size;
};

void draw_pill(Painter& painter, const Pill& pill) {
  fill_rounded_rect(painter.fb, pill.x, 14, pill.width, 28, 8, pill.fill);
  if (pill.border) stroke_rounded_rect(painter.fb, pill.x, 14, pill.width, 28, 8, 1, *pill.border);
  painter.draw_text(pill.text, pill.text_x, 19, pill.text_colour, pill.size);
}

void draw_header(Painter& painter, const ExplorerState& app) {
  Framebuffer& fb = painter.fb;
  const std::int32_t width = painter.width();
  const bool en = painter.english;

  // The band fills rows 0 to 55 and the line sits on row 56, covering the 57 header rows that
  // clear_background skips.
  fill_rect(fb, 0, 0, width, kHeaderRows - 1, kHeaderFill);
  fill_rect(fb, 0, kHeaderRows - 1, width, 1, kLineColour);
  fill_rounded_rect(fb, 16, 12, 58, 30, 8, kAccent);
  painter.draw_text("PATH", 26, 18, kBackgroundColour, 14);
  painter.draw_text(showing_favorites_hub(app) ? std::string(painter.say(kFavoritesHubTitle))
                                               : clip_path_text(app.current_dir),
                    84, 17, kBrightText, 18);

  struct ModeStyle {
    Colour fill, border, text;
  };
  static constexpr ModeStyle kModeStyles[] = {
      {0xFF1E293B, 0xFF475569, 0xFF94A3B8},
      {0xFF261947, 0xFF8B5CF6, 0xFFA78BFA},
      {0xFF143026, 0xFF10B981, 0xFF34D399},
  };
  // The modulo keeps any view_mode value inside the three styles.
  const ModeStyle& mode = kModeStyles[static_cast<std::size_t>(app.view_mode) % 3];
  // Pill positions are measured back from the screen's right edge, so they follow the screen
  // width.
  draw_pill(painter, {width - 670, 185, mode.fill, mode.border,
                      std::string(view_mode_label(app.view_mode, en)), width - 658, mode.text, 13});

  // With total_bytes 0 the storage pill is skipped, which also keeps the fraction below from
  // dividing by zero.
  if (app.total_bytes != 0) {
    // Drawn with empty text as the track under the used bar; the free label is drawn after the bar
    // so it stays on top.
    draw_pill(painter, {width - 500, 190, 0xFF1E293B, std::nullopt, "", width - 484, kWhite, 13});
    // When free is above total the used amount is 0 rather than a wrapped unsigned value.
    const std::uint64_t used =
        app.total_bytes > app.free_bytes ? app.total_bytes - app.free_bytes : 0;
    const float fraction = static_cast<float>(used) / static_cast<float>(app.total_bytes);
    // Example: 100 of 400 bytes used gives 0.25 of 190, so 47 pixels; the clamp keeps at least 4
    // pixels, so a nearly empty disk still shows a bar, and at most the track width.
    auto used_width = static_cast<std::int32_t>(190.0f * fraction);
    used_width = std::clamp(used_width, 4, 190);
    fill_rounded_rect(fb, width - 500, 14, used_width, 28, 8, 0xFF2563EB);
    painter.draw_text(std::string(painter.say(kFreeLabel)) + app.free_text, width - 484, 19, kWhite,
                      13);
  }

  // A loopback address is shown as the offline pill instead of a share address.
  if (app.local_ip == "127.0.0.1") {
    draw_pill(painter, {width - 290, 274, 0xFF1E1B2E, 0xFFF59E0B,
                        std::string(painter.say(kOffline)), width - 274, 0xFFFBBF24, 13});
  } else {
    draw_pill(painter, {width - 290, 274, 0xFF151D30, 0xFF10B981,
                        std::string(painter.say(kShareLabel)) + app.local_ip + ":8866", width - 274,
                        0xFF34D399, 14});
  }

  // Shown only when an update check result exists and reports a newer version.
  if (app.last_update && app.last_update->has_update) {
    draw_pill(painter,
              {width - 445, 145, 0xFF3B1D11, 0xFFF59E0B,
               "★ v" + app.last_update->latest_version + " có sẵn", width - 433, 0xFFFBBF24, 13});
  }

  if (!app.clipboard.empty()) {
    const std::string count = std::to_string(app.clipboard.paths.size());
    const Bilingual& words = app.clipboard.mode == ClipboardMode::Cut ? kCutCount : kCopiedCount;
    // The clipboard pill shows how many paths are held, worded by whether they were cut or copied.
    draw_pill(painter, {width - 475, 150, 0xFF312E81, 0xFF818CF8, words.format(en, {count}),
                        width - 463, 0xFFE0E7FF, 12});
  }
}

void draw_rows(Painter& painter, const ExplorerState& app) {
  Framebuffer& fb = painter.fb;
  const Layout& layout = painter.layout;
  const std::size_t n = app.entries.size();
  // Also covers an empty list, and keeps the unsigned row index below from wrapping.
  if (app.scroll >= n) return;
  const std::size_t last = std::min(n, app.scroll + rows_visible(app));
  for (std::size_t index = app.scroll; index < last; ++index) {
    const FileEntry& entry = app.entries[index];
    const auto row = static_cast<std::int32_t>(index - app.scroll);
    // Rows are 44 pixels apart from 76: the third visible row has t = 76 + 88 = 164, and its
    // highlight box spans rows 152 to 192.
    const std::int32_t t = 76 + 44 * row;
    const bool is_selected = index == app.selected;
    const bool is_hub = entry.kind == FileKind::FavoritesHub;

    // Selection wins over marking for the row background; a selected marked row shows the
    // selection box and still gets the check mark.
    if (is_selected) {
      fill_rounded_rect(fb, 14, t - 12, layout.list_width, 40, 8, 0xFF1E293B);
      stroke_rounded_rect(fb, 14, t - 12, layout.list_width, 40, 8, 2, kAccent);
    } else if (entry.is_marked) {
      fill_rounded_rect(fb, 14, t - 12, layout.list_width, 40, 8, 0xFF1A2640);
    }

    const KindStyle& style = kind_style(entry.kind);
    fill_rounded_rect(fb, 24, t - 4, is_hub ? 56 : 48, 24, 6, style.colour);
    painter.draw_text(style.badge, is_hub ? 27 : 31, t, kWhite, 13);

    if (entry.is_marked) painter.draw_text("✓", 78, t - 2, kAccent, 18);

    // The name moves right to make room for the check mark, or for the wider hub badge.
    const std::int32_t name_x = entry.is_marked ? 102 : (is_hub ? 90 : 82);
    Colour name_colour = is_selected ? kWhite : kBrightText;
    // Hub and pinned colours override the white of a selected row.
    if (is_hub) {
      name_colour = 0xFFFBBF24;
    } else if (entry.is_favorite) {
      name_colour = 0xFFFDE68A;
    }
    painter.draw_text(list_row_name(entry, layout), name_x, t - 1, name_colour, 18);

    std::string size_text;
    // The parent row shows no size, folders show "Folder", and files and the hub row show their
    // size label.
    if (is_parent_row(entry)) {
      size_text = "";
    } else if (entry.is_dir && !is_hub) {
      size_text = "Folder";
    } else {
      size_text = entry.size_label();
    }
    if (!size_text.empty()) painter.draw_text(size_text, layout.size_column_x, t, kMutedText, 15);
  }
}

void draw_scrollbar(Painter& painter, const ExplorerState& app) {
  const Layout& layout = painter.layout;
  const std::size_t n = app.entries.size();
  // No scrollbar when every entry fits in the visible rows.
  if (n <= rows_visible(app)) return;
  Framebuffer& fb = painter.fb;
  // The track's left edge is clamped at 0 so a narrow layout cannot give a negative x.
  const std::int32_t left = std::max(layout.scrollbar_x, 0);
  fill_rect(fb, left, 64, layout.scrollbar_right - left, layout.list_bottom - 64, kLineColour);
  const auto track = static_cast<float>(layout.track_length);
  const auto count = static_cast<float>(n);
  // Example: track 400, 100 entries, scroll 25 and 10 visible rows put the thumb 100 pixels down
  // and make it 40 long; the 24-pixel minimum keeps it visible in long lists.
  const auto thumb_y = static_cast<std::int32_t>(track * (static_cast<float>(app.scroll) / count));
  const auto thumb_height = static_cast<std::int32_t>(
      std::max(track * (static_cast<float>(layout.rows_visible) / count), 24.0f));
  fill_rounded_rect(fb, layout.scrollbar_x, 64 + thumb_y, 4, thumb_height, 2, kAccent);
}

void draw_footer(Painter& painter, const ExplorerState& app) {
  Framebuffer& fb = painter.fb;
  const std::int32_t width = painter.width();
  const std::int32_t height = painter.height();
  fill_rect(fb, 0, height - kFooterRows, width, kFooterRows, kHeaderFill);
  fill_rect(fb, 0, height - kFooterRows, width, 1, kLineColour);
  std::string line;
  Colour colour = kMutedText;
  // A status equal to failed_status is an error shown in red without a prefix; any other status is
  // shown in green with "[INFO] "; with no status the footer shows the paste hint while the
  // clipboard holds items, else the key list.
  if (!app.status.empty() && app.status == app.failed_status) {
    line = app.status;
    colour = 0xFFEF4444;
  } else if (!app.status.empty()) {
    line = "[INFO] " + app.status;
    colour = 0xFF34D399;
  } else if (!app.clipboard.empty()) {
    line = kFooterPaste.format(painter.english, {std::to_string(app.clipboard.paths.size())});
  } else {
    line = painter.say(kFooterKeys);
  }
  // Fitted to the screen width less a 20-pixel margin on each side.
  painter.draw_fitted(line, 20, height - 34, colour, 15, width - 2 * 20);
}

// Clears to the background colour every pixel the screen does not paint over with an opaque fill
// (header and footer bands, the inside of the details panel), which are all fills of the full
// width or drawn before anything else touches them, so the frame is the same as after a full clear.
void clear_background(Painter& painter) {
  // Four fills cover the band between header and footer: the rows above the panel's solid area,
  // the strips left and right of it, and the rows below it.
  Framebuffer& fb = painter.fb;
  const std::int32_t width = painter.width();
  const std::int32_t height = painter.height();
  const std::int32_t top = kHeaderRows;
  const std::int32_t bottom = height - kFooterRows;
  if (bottom <= top) return;  // header and footer cover the screen
  SolidArea panel;
  if (painter.layout.show_details) panel = details_panel_solid_area(painter.layout, height);
  // Clamping keeps the panel rows inside the band, so the four fills cannot overlap or get
  // negative heights even when the panel reaches into the header or footer.
  const std::int32_t panel_top = std::clamp(panel.y, top, bottom);
  const std::int32_t panel_bottom = std::clamp(panel.y + panel.height, panel_top, bottom);
  fill_rect(fb, 0, top, width, panel_top - top, kBackgroundColour);
  fill_rect(fb, 0, panel_top, panel.x, panel_bottom - panel_top, kBackgroundColour);
  fill_rect(fb, panel.x + panel.width, panel_top, width - (panel.x + panel.width),
            panel_bottom - panel_top, kBackgroundColour);
  fill_rect(fb, 0, panel_bottom, width, bottom - panel_bottom, kBackgroundColour);
}

}  // namespace

void draw_browse_screen(Painter& painter, const ExplorerState& app) {
  // Clears first, because every later drawer paints over this background.
  clear_background(painter);
  draw_header(painter, app);
  draw_rows(painter, app);
  draw_scrollbar(painter, app);
  if (painter.layout.show_details) draw_details_panel(painter, app);
  draw_footer(painter, app);
}

void draw_overlay(Painter&, const ExplorerState&, const screen::Browse&) {}

}  // namespace lumo
