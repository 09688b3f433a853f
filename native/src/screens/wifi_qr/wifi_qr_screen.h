// The QR code that joins a phone to the handheld's hotspot.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::WifiQr& current, Button button);
void draw_overlay(Painter& painter, const ExplorerState& app, const screen::WifiQr& current);

}  // namespace lumo
