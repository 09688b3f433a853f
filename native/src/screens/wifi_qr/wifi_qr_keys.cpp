#include "screens/wifi_qr/wifi_qr_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::WifiQr& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
