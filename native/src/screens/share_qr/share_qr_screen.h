// The share screen: the QR code of a link to the highlighted entry.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::ShareQr&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::ShareQr&);

}  // namespace lumo
