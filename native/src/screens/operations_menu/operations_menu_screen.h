// The operations menu that Start opens.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::OperationsMenu&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::OperationsMenu&);

}  // namespace lumo
