/*
 * Draws the delete confirmation over the current screen: a 540 by 250 panel with a red title, the
 * question from delete_question, a warning and two button boxes. The question and warning wrap
 * inside the panel. The warning moves down by as many lines as the question needed.
 */
#include "draw/rounded_shapes.h"
#include "screens/confirm_delete/confirm_delete_screen.h"
#include "screens/operations_menu/menu_actions.h"
#include "screens/operations_menu/operations_texts.h"
#include "screens/overlay_panel.h"

namespace lumo {

void draw_overlay(Painter& painter, const ExplorerState& app, const screen::ConfirmDelete&) {
  const PanelOrigin at = draw_overlay_panel(painter, {540, 250, 0xFF1E1E2E, 0xFFEF4444});
  painter.draw_text(painter.say(ops_text::kDeleteTitle), at.x + 30, at.y + 25, 0xFFEF4444, 20);
  // Texts keep 30 pixels from both sides; a long question takes the room above the buttons.
  constexpr std::int32_t kTextWidth = 540 - 2 * 30;
  // The question wraps to at most 3 lines of 20 pixels. The line count it returns places the
  // warning below.
  const std::int32_t lines = painter.draw_fitted(delete_question(app), at.x + 30, at.y + 65,
                                                 0xFFF1F5F9, 15, kTextWidth, 3, 20);
  // With a one-line question the warning sits at y + 100. Each further line moves it 20 pixels
  // down, so a three-line question puts it at y + 140, still above the buttons at y + 190.
  painter.draw_fitted(painter.say(ops_text::kDeleteWarning), at.x + 30,
                      at.y + 100 + 20 * (lines - 1), 0xFF94A3B8, 14, kTextWidth, 2, 18);
  // Two 220-pixel boxes sit side by side at x + 30 and x + 280. Their labels are placed by fixed
  // offsets, not centred.
  fill_rounded_rect(painter.fb, at.x + 30, at.y + 190, 220, 42, 8, 0xFFDC2626);
  painter.draw_text(painter.say(ops_text::kDeleteConfirm), at.x + 50, at.y + 202, 0xFFFFFFFF, 15);
  fill_rounded_rect(painter.fb, at.x + 280, at.y + 190, 220, 42, 8, 0xFF334155);
  painter.draw_text(painter.say(ops_text::kDeleteCancel), at.x + 340, at.y + 202, 0xFFF1F5F9, 15);
}

}  // namespace lumo
