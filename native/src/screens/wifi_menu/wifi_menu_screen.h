// The Wi-Fi menu: hotspot and network sharing.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::WifiMenu&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::WifiMenu&);

}  // namespace lumo
