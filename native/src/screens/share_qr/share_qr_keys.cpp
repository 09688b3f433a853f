/*
 * Handles the share screen's keys and opens it from Browse. share_highlighted_entry refreshes
 * app.local_ip before anything else, so both the link and the draw's offline check use the current
 * address.
 */
#include "current_folder.h"
#include "local_ip.h"
#include "model/share_link.h"
#include "screens/share_qr/share_qr_screen.h"

namespace lumo {

AppState handle_button(ExplorerState&, screen::ShareQr& current, Button button) {
  // A, B, Y and Select all close the screen. Every other button keeps it.
  switch (button) {
    case Button::A:
    case Button::B:
    case Button::Y:
    case Button::Select:
      return screen::Browse{};
    default:
      return current;
  }
}

std::optional<AppState> share_highlighted_entry(ExplorerState& app) {
  app.local_ip = detect_local_ip();
  const FileEntry* entry = highlighted_entry(app);
  if (entry == nullptr || !is_shareable(*entry)) return std::nullopt;
  app.share_url = share_link_for(app.local_ip, *entry, app.device.sd_card);
  // The entry is kept for the draw, which shows its name and whether it is a folder.
  app.share_entry = *entry;
  return screen::ShareQr{};
}

}  // namespace lumo
