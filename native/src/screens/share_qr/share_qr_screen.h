// The share screen: the QR code of the last share link, the link itself and the portal address,
// or a help panel while the handheld has no network address.
#pragma once

#include <optional>

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::ShareQr& current, Button button);
void draw_overlay(Painter& painter, const ExplorerState& app, const screen::ShareQr& current);

// Detects the address again, then builds the link of the highlighted entry and opens the share
// screen; nothing when there is no shareable entry (Browse Y and the menu's share item).
std::optional<AppState> share_highlighted_entry(ExplorerState& app);

}  // namespace lumo
