#include "screens/operations_menu/operations_menu_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::OperationsMenu& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
