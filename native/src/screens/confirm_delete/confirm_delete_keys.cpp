#include "screens/confirm_delete/confirm_delete_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::ConfirmDelete& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
