#include "screens/text_view/text_view_screen.h"

namespace lumo {

// The Browse screen stays on show as it is.
void draw_overlay(Painter&, const ExplorerState&, const screen::TextView&) {}

}  // namespace lumo
