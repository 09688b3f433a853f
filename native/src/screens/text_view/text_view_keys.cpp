#include "screens/text_view/text_view_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::TextView& current, Button button) {
  if (button == Button::A || button == Button::B) return screen::Browse{};
  return current;
}

}  // namespace lumo
