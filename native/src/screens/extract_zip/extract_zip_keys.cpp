#include "screens/extract_zip/extract_zip_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::ExtractZip& current, Button button) {
  return close_on_b(current, button);
}

}  // namespace lumo
