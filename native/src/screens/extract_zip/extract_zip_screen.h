// The ZIP extraction dialog: where to unpack an archive.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::ExtractZip&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::ExtractZip&);

}  // namespace lumo
