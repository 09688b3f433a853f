#include "screens/confirm_delete/confirm_delete_screen.h"
#include "screens/operations_menu/menu_actions.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::ConfirmDelete& current, Button button) {
  switch (button) {
    case Button::A:
      return delete_entries(app);
    case Button::B:
    case Button::Start:
      return screen::Browse{};
    default:
      return current;
  }
}

}  // namespace lumo
