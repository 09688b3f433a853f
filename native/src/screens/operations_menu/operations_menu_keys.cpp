/*
 * Up and Down move the item within 0 to kMenuItems - 1 without wrapping. Every other button goes
 * to confirm_or_cancel, which may run the item through run_menu_item.
 */
#include "screens/operations_menu/menu_actions.h"
#include "screens/operations_menu/operations_menu_screen.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::OperationsMenu& current, Button button) {
  switch (button) {
    case Button::Up:
      if (current.item > 0) --current.item;
      return current;
    case Button::Down:
      if (current.item < kMenuItems - 1) ++current.item;
      return current;
    default:
      return confirm_or_cancel(current, button, [&] { return run_menu_item(app, current.item); });
  }
}

}  // namespace lumo
