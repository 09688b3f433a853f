/*
 * Hands the dialog's buttons to confirm_or_cancel, with delete_entries as the action it may run.
 */
#include "screens/confirm_delete/confirm_delete_screen.h"
#include "screens/operations_menu/menu_actions.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::ConfirmDelete& current, Button button) {
  return confirm_or_cancel(current, button, [&] { return delete_entries(app); });
}

}  // namespace lumo
