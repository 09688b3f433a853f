#include "screens/wifi_menu/wifi_menu_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::WifiMenu& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
