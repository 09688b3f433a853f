/*
 * Draws the Smart Organize preview panel over the dimmed Browse screen from the plan held by the
 * OrganizePreview state. It shows a title, the total item count, and one row per non-zero category
 * count. A red row follows for junk files, then the fixed footnotes and the A/B button boxes. The
 * draw reads only the plan and never changes it, so it can be redrawn on any frame.
 */
#include <cstdint>
#include <string>

#include "draw/palette.h"
#include "draw/rounded_shapes.h"
#include "screens/organize_preview/organize_preview_screen.h"
#include "screens/overlay_panel.h"

namespace lumo {
namespace {

constexpr PanelStyle kPanel{660, 560, 0xFF131A2A, 0xFF10B981};
constexpr Colour kRomColour = 0xFF34D399;

// One summary row. `count` is a pointer to a member of OrganizePlan, so a single loop can read
// every category's field. The row text is `before` + count + `after`. For example, gba_count 4
// gives "• GBA ROMs: 4 -> /mnt/SDCARD/Roms/GBA".
struct CountLine {
  std::uint64_t OrganizePlan::*count;
  const char* before;  // text before the number
  const char* after;
  Colour colour;
};

// Rows appear in this order, but only the ones whose count is non-zero.
constexpr CountLine kCountLines[] = {
    {&OrganizePlan::gba_count, "• GBA ROMs: ", " -> /mnt/SDCARD/Roms/GBA", kRomColour},
    {&OrganizePlan::snes_count, "• SNES ROMs: ", " -> /mnt/SDCARD/Roms/SFC", kRomColour},
    {&OrganizePlan::nes_count, "• NES ROMs: ", " -> /mnt/SDCARD/Roms/FC", kRomColour},
    {&OrganizePlan::ps1_count, "• PS1 CD Images: ", " -> /mnt/SDCARD/Roms/PS", kRomColour},
    {&OrganizePlan::genesis_count, "• Genesis ROMs: ", " -> /mnt/SDCARD/Roms/MD", kRomColour},
    {&OrganizePlan::game_boy_count, "• Game Boy ROMs: ", " -> /mnt/SDCARD/Roms/GB", kRomColour},
    {&OrganizePlan::save_count, "• Paired Saves: ", " -> moved alongside matching ROMs",
     0xFFA78BFA},
    {&OrganizePlan::image_count, "• Boxart & Media: ", " -> /mnt/SDCARD/Imgs", 0xFFF472B6},
};

}  // namespace

// Every text is English in both languages.
void draw_overlay(Painter& painter, const ExplorerState&, const screen::OrganizePreview& current) {
  const OrganizePlan& plan = current.plan;
  const PanelOrigin o = draw_overlay_panel(painter, kPanel);
  painter.draw_text("Smart Organize & Auto-Sort", o.x + 30, o.y + 24, kWhite, 22);
  // The header counts planned moves and junk deletions together. For example, 3 moves and 2 junk
  // files give "Identified 5 item(s)".
  const std::string items = std::to_string(plan.moves.size() + plan.junk.size());
  painter.draw_text("Identified " + items + " item(s) to organize & tidy up:", o.x + 30, o.y + 54,
                    kMutedText, 15);

  std::int32_t y = o.y + 90;
  // Each shown row is 28 pixels below the previous one, and skipped rows leave no gap. With all
  // eight categories present, the last row sits at y + 286 and the junk row at y + 314, both above
  // the footnote at y + 410.
  for (const CountLine& line : kCountLines) {
    const std::uint64_t count = plan.*line.count;
    if (count == 0) continue;
    painter.draw_text(line.before + std::to_string(count) + line.after, o.x + 40, y, line.colour,
                      15);
    y += 28;
  }
  // Junk uses the list's size rather than a counter field, so it sits outside the table.
  if (!plan.junk.empty()) {
    painter.draw_text(
        "• macOS Junk Files: " + std::to_string(plan.junk.size()) + " (._* / .DS_Store to delete)",
        o.x + 40, y, 0xFFEF4444, 15);
  }

  painter.draw_text("Target folders will be created automatically if missing.", o.x + 30, o.y + 410,
                    kMutedText, 14);
  painter.draw_text("Atomic operation: 100% safe, instant move on MicroSD.", o.x + 30, o.y + 434,
                    kAccent, 14);
  // The button boxes are drawn before their labels so that the text lands on top.
  fill_rounded_rect(painter.fb, o.x + 30, o.y + 500, 250, 42, 8, 0xFF059669);
  painter.draw_text("[A] Execute Organize", o.x + 45, o.y + 512, kWhite, 16);
  fill_rounded_rect(painter.fb, o.x + 300, o.y + 500, 160, 42, 8, 0xFF334155);
  painter.draw_text("[B] Cancel", o.x + 345, o.y + 512, kBrightText, 16);
}

}  // namespace lumo
