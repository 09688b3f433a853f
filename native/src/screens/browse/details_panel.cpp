/*
 * Draws the right-hand details panel for the highlighted entry: a rounded panel, then one of three
 * bodies (parent-folder help, the hub description, or the entry's facts with a preview or folder
 * hint) and, except for the parent row, two key buttons at the bottom. Most positions are fixed
 * pixel values, with widths taken from the Layout. details_panel_solid_area reports the part of
 * the panel that is opaque on every row, which clear_background leaves untouched, so it must use
 * the same position, height and corner radius as the drawing.
 */
#include "screens/browse/details_panel.h"

#include <algorithm>

#include "current_folder.h"
#include "draw/graphics.h"
#include "draw/palette.h"
#include "draw/rounded_shapes.h"
#include "model/directory_listing.h"
#include "screens/browse/browse_screen.h"
#include "utf8_text.h"

namespace lumo {
namespace {

constexpr Colour kPanelFill = 0xFF131A2A;
constexpr Colour kInsetFill = 0xFF0B0F19;
constexpr Colour kAmber = 0xFFF59E0B;
constexpr Colour kGreen = 0xFF10B981;

// Shared by draw_details_panel and details_panel_solid_area, which must agree on the panel's place
// and corners.
constexpr std::int32_t kPanelX = 626;
constexpr std::int32_t kPanelY = 64;
constexpr std::int32_t kPanelRadius = 14;

constexpr Bilingual kShareButton{"[Y] SHARE QR", "[Y] CHIA SẺ QR"};
constexpr Bilingual kSelectButton{"[X] Select", "[X] Chọn Mục"};

std::int32_t panel_height(std::int32_t screen_height) {
  // Example: a 480-row screen gives a 356-row panel.
  return screen_height - 124;
}

void draw_parent_details(Painter& painter, const ExplorerState& app) {
  Framebuffer& fb = painter.fb;
  TextRenderer& text = painter.text;
  const Layout& layout = painter.layout;
  fill_rounded_rect(fb, 644, 84, layout.detail_inner_width, 30, 8, kLineColour);
  text.draw_text("PARENT DIRECTORY", 654, 90, kAmber, 13);
  text.draw_text("Navigate Up Level", 646, 132, kWhite, 22);
  text.draw_text("Current Directory:", 646, 168, kMutedText, 14);
  const std::string folder = showing_favorites_hub(app)
                                 ? std::string(painter.say(kFavoritesHubTitle))
                                 : lossy_utf8(app.current_dir.native());
  // At most two lines of the folder path at 16 px, fitted to the wrap width.
  const std::vector<std::string> lines = text.fit_lines(folder, layout.wrap_width, 16, 2);
  for (std::size_t i = 0; i < lines.size() && i < 2; ++i) {
    text.draw_text(lines[i], 646, 192 + 22 * static_cast<std::int32_t>(i), kAccent, 16);
  }
  // The hint sits below however many path lines were drawn: 206 with none, 228 with one, 250 with
  // two.
  const std::int32_t y = lines.empty() ? 206 : (lines.size() == 1 ? 228 : 250);
  text.draw_text("Press [A] or [B] to return to parent folder", 646, y, kBrightText, 14);
}

void draw_hub_box(Painter& painter, std::int32_t y) {
  Framebuffer& fb = painter.fb;
  TextRenderer& text = painter.text;
  fill_rounded_rect(fb, 644, y + 10, painter.layout.detail_inner_width, 150, 8, kInsetFill);
  text.draw_text("CENTRALIZED HANDHELD HUB", 656, y + 28, kAmber, 14);
  text.draw_text("Aggregates all your favorite games, folders", 656, y + 54, kBrightText, 14);
  text.draw_text("and save paths across the SD card in one place.", 656, y + 78, kBrightText, 14);
  text.draw_text("Press [A] to enter or [START]->[L1/R1] for Quick Jump.", 656, y + 108, kAccent,
                 14);
}

// One fact: its label at the panel's text column and its value at value_x, or further right when
// the label is wider than the room before it, so a gap always stays between them. A value too wide
// for the panel is shortened in its middle.
void draw_fact(Painter& painter, std::string_view label, std::string_view value,
               std::int32_t value_x, std::int32_t y, Colour colour, float px) {
  constexpr std::int32_t kGap = 8;
  painter.draw_text(label, 646, y, kMutedText, 14);
  // Example: a label measuring 60 pixels gives 646 + 60 + 8 = 714, which beats value_x 701, so the
  // value starts at 714 and its room shrinks by the same amount.
  const std::int32_t x = std::max(value_x, 646 + painter.text.measure_text(label, 14) + kGap);
  painter.draw_fitted(value, x, y, colour, px, 646 + painter.layout.wrap_width - x);
}

void draw_facts(Painter& painter, const FileEntry& entry, std::int32_t y) {
  Framebuffer& fb = painter.fb;
  TextRenderer& text = painter.text;
  const Layout& layout = painter.layout;

  // Files show their size label followed by the exact byte count in parentheses; folders show
  // "Directory".
  draw_fact(painter, "Size:",
            entry.is_dir ? std::string("Directory")
                         : entry.size_label() + " (" + std::to_string(entry.size) + " B)",
            701, y, kBrightText, 15);
  draw_fact(painter, "Date:", entry.age_label(), 701, y + 24, kBrightText, 15);

  // z is where the box below starts: after two fact lines, or after four when the entry has a
  // system label.
  std::int32_t z = y + 48;
  if (const std::optional<std::string_view> system = entry.system_label()) {
    draw_fact(painter, "System:", *system, 701, y + 48, kGreen, 15);
    if (entry.has_save) {
      draw_fact(painter, "Save State:", "FOUND (.sav)", 731, y + 72, kGreen, 14);
    } else {
      draw_fact(painter, "Save State:", "None", 731, y + 72, kMutedText, 14);
    }
    z = y + 100;
  }

  // A preview takes priority over the folder hint; a file without a preview gets neither box.
  if (const std::optional<std::string>& preview = entry.shown_preview()) {
    fill_rounded_rect(fb, 644, z + 8, layout.detail_inner_width, 170, 8, kInsetFill);
    stroke_rounded_rect(fb, 644, z + 8, layout.detail_inner_width, 170, 8, 1, kLineColour);
    text.draw_text("PREVIEW (FIRST LINES):", 654, z + 18, kAccent, 12);
    const std::vector<std::string> lines = preview_panel_lines(*preview);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text.draw_text(lines[i], 654, z + 38 + 20 * static_cast<std::int32_t>(i), kMutedText, 14);
    }
  } else if (entry.is_dir) {
    fill_rounded_rect(fb, 644, z + 14, layout.detail_inner_width, 120, 8, kInsetFill);
    text.draw_text("FAST WIRELESS FOLDER ZIP", 656, z + 32, kAmber, 13);
    text.draw_text("Press [Y] to generate an on-the-fly", 656, z + 58, kMutedText, 14);
    text.draw_text("streaming ZIP link for your phone/PC.", 656, z + 82, kMutedText, 14);
  }
}

void draw_key_buttons(Painter& painter) {
  Framebuffer& fb = painter.fb;
  TextRenderer& text = painter.text;
  const std::int32_t height = painter.height();
  const std::int32_t button_width = painter.layout.button_width;
  fill_rounded_rect(fb, 646, height - 125, button_width, 44, 10, 0xFF0284C7);
  stroke_rounded_rect(fb, 646, height - 125, button_width, 44, 10, 2, kAccent);
  text.draw_text(painter.say(kShareButton), 654, height - 112, kWhite, 15);
  fill_rounded_rect(fb, 651 + button_width, height - 125, button_width, 44, 10, kLineColour);
  text.draw_text(painter.say(kSelectButton), 661 + button_width, height - 112, kBrightText, 15);
}

}  // namespace

std::vector<std::string> preview_panel_lines(std::string_view preview) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Up to six lines, each cut to 36 bytes at a character boundary; a trailing carriage return is
  // dropped so CRLF text shows no stray character.
  while (lines.size() < 6) {
    // Example: "a\r\nb" gives "a" and "b"; an empty preview gives one empty line, and text ending
    // in a newline gives a final empty line.
    std::size_t end = preview.find('\n', pos);
    std::string_view line =
        preview.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(cut_at_char_boundary(line, 36));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return lines;
}

SolidArea details_panel_solid_area(const Layout& layout, std::int32_t screen_height) {
  const std::int32_t width = layout.details_width;
  const std::int32_t height = panel_height(screen_height);
  // A panel with no width or height has no solid area, so the default area is returned.
  if (width <= 0 || height <= 0) return {};
  // fill_rounded_rect paints its whole width on every row below and above the corner rows.
  const std::int32_t radius = std::max(std::min({kPanelRadius, width / 2, height / 2}), 0);
  if (height - 2 * radius <= 0) return {};
  return {kPanelX, kPanelY + radius, width, height - 2 * radius};
}

void draw_details_panel(Painter& painter, const ExplorerState& app) {
  Framebuffer& fb = painter.fb;
  TextRenderer& text = painter.text;
  const Layout& layout = painter.layout;
  const std::int32_t height = painter.height();

  // The divider between the list and the panel, ending 61 rows above the bottom.
  fill_rect(fb, 616, 64, 1, height - 61 - 64, kLineColour);
  fill_rounded_rect(fb, kPanelX, kPanelY, layout.details_width, panel_height(height), kPanelRadius,
                    kPanelFill);
  stroke_rounded_rect(fb, kPanelX, kPanelY, layout.details_width, panel_height(height),
                      kPanelRadius, 1, kLineColour);
  // With no valid highlighted entry the panel stays empty, without text or key buttons.
  if (app.selected >= app.entries.size()) return;
  const FileEntry& entry = app.entries[app.selected];

  if (is_parent_row(entry)) {
    draw_parent_details(painter, app);
    return;
  }

  const KindStyle& style = kind_style(entry.kind);
  fill_rounded_rect(fb, 644, 84, layout.detail_inner_width, 30, 8, kLineColour);
  text.draw_text(style.detail_label, 654, 90, style.colour, 13);

  // A name longer than two lines keeps its end (the extension) on the second, shortened inside.
  const std::vector<std::string> name_lines = text.fit_lines(entry.name, layout.wrap_width, 20, 2);
  // b, below, is the row under the name: 152 after one line, 178 after two.
  const std::int32_t k = static_cast<std::int32_t>(std::min<std::size_t>(name_lines.size(), 2));
  for (std::int32_t i = 0; i < k; ++i) {
    text.draw_text(name_lines[static_cast<std::size_t>(i)], 646, 126 + 26 * i, kWhite, 20);
  }
  const std::int32_t b = 126 + 26 * k;
  std::int32_t y = b + 8;

  if (entry.kind == FileKind::FavoritesHub) {
    draw_hub_box(painter, y);
  } else {
    // The pinned banner pushes the facts down to b + 42.
    if (entry.is_favorite) {
      fill_rounded_rect(fb, 644, b + 8, layout.detail_inner_width, 26, 6, 0xFF2D2312);
      text.draw_text("★ PINNED IN FAVORITES & QUICK ACCESS", 654, b + 13, kAmber, 12);
      y = b + 42;
    }
    draw_facts(painter, entry, y);
  }
  // Two equal buttons 5 pixels apart, 125 rows above the bottom, drawn for the hub and every other
  // non-parent entry.
  draw_key_buttons(painter);
}

}  // namespace lumo
