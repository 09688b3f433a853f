// The update screen: the version on the server and the install button.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::UpdateScreen&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::UpdateScreen&);

}  // namespace lumo
