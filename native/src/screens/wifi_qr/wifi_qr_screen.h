// The Wi-Fi QR code that lets a phone join the hotspot.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::WifiQr&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::WifiQr&);

}  // namespace lumo
