#include "screens/share_qr/share_qr_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::ShareQr& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
