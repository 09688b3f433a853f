/*
 * Handles buttons on the Wi-Fi menu. Y toggles the hotspot and stays here, X opens the hotspot QR,
 * and A, B or Select go back to Browse.
 */
#include "local_ip.h"
#include "ops/hotspot.h"
#include "screens/wifi_menu/wifi_menu_screen.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::WifiMenu& current, Button button) {
  switch (button) {
    case Button::Y:
      toggle_hotspot(app.device.app_folder);
      // The address is read again after toggling, so the next frame's status line and link reflect
      // the new network.
      app.local_ip = detect_local_ip();
      return current;
    case Button::X:
      return screen::WifiQr{};
    case Button::A:
    case Button::B:
    case Button::Select:
      return screen::Browse{};
    default:
      return current;
  }
}

}  // namespace lumo
