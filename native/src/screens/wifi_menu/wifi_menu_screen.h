// The Wi-Fi menu: network or hotspot state, the QR code of the portal's app page, and the hotspot
// switch.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::WifiMenu& current, Button button);
void draw_overlay(Painter& painter, const ExplorerState& app, const screen::WifiMenu& current);

}  // namespace lumo
