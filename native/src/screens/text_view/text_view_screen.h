// The text view: A on a file that reads as text. It keeps the Browse screen on show until A or B.
#pragma once

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::TextView&, Button);
void draw_overlay(Painter&, const ExplorerState&, const screen::TextView&);

}  // namespace lumo
