// The preview of what Smart Organize would do to the folder.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::OrganizePreview&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::OrganizePreview&);

}  // namespace lumo
