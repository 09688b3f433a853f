#include "screens/organize_preview/organize_preview_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::OrganizePreview& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
