#include "screens/update/update_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::UpdateScreen& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
