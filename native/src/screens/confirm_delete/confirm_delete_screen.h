// The question before the highlighted or marked entries are deleted.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::ConfirmDelete&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::ConfirmDelete&);

}  // namespace lumo
