#include "screens/wifi_qr/wifi_qr_screen.h"

namespace lumo {

// Closing goes back to the Wi-Fi menu, never straight to the file list.
AppState handle_button(ExplorerState&, screen::WifiQr& current, Button button) {
  switch (button) {
    case Button::A:
    case Button::B:
    case Button::X:
    case Button::Select:
      return screen::WifiMenu{};
    default:
      return current;
  }
}

}  // namespace lumo
