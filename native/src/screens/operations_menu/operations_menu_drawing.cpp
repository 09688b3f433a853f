/*
 * Draws the operations menu over the current screen: a 640 by 590 panel with a title and help
 * line, then one row per menu item. Each row's label comes from menu_item_label. The current item
 * is boxed and marked, and a fixed footer closes the panel.
 */
#include "draw/rounded_shapes.h"
#include "screens/operations_menu/menu_actions.h"
#include "screens/operations_menu/operations_menu_screen.h"
#include "screens/operations_menu/operations_texts.h"
#include "screens/overlay_panel.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState& app,
                  const screen::OperationsMenu& current) {
  const PanelOrigin at = draw_overlay_panel(painter, {640, 590, 0xFF131A2A, 0xFF0284C7});
  painter.draw_text(painter.say(ops_text::kMenuTitle), at.x + 30, at.y + 20, 0xFFFFFFFF, 22);
  painter.draw_text(painter.say(ops_text::kMenuHelp), at.x + 30, at.y + 46, 0xFF94A3B8, 14);
  for (int item = 0; item < kMenuItems; ++item) {
    // Rows start at y + 79 and are 44 pixels apart. Item 9 sits at y + 475, and its box (11 above,
    // 40 high) ends at y + 504, above the footer at y + 564.
    const std::int32_t row = at.y + 79 + 44 * item;
    const std::string label = menu_item_label(app, item);
    if (item == current.item) {
      fill_rounded_rect(painter.fb, at.x + 20, row - 11, 600, 40, 8, 0xFF1E293B);
      stroke_rounded_rect(painter.fb, at.x + 20, row - 11, 600, 40, 8, 2, 0xFF38BDF8);
      painter.draw_text("►", at.x + 28, row, 0xFF38BDF8, 15);
      painter.draw_text(label, at.x + 50, row, 0xFFFFFFFF, 15.5f);
    } else {
      painter.draw_text(label, at.x + 50, row, 0xFFF1F5F9, 14.5f);
    }
  }
  // The footer is a single Vietnamese string drawn as it is, whatever the language setting.
  painter.draw_text(ops_text::kMenuFooter, at.x + 30, at.y + 564, 0xFF94A3B8, 13);
}

}  // namespace lumo
