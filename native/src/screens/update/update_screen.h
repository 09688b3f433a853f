// The update screen: current and server versions, what the update brings, and A to install it.
#pragma once

#include <string_view>

#include "screens/screen_contract.h"

namespace lumo {

AppState handle_button(ExplorerState& app, screen::UpdateScreen& current, Button button);
void draw_overlay(Painter& painter, const ExplorerState& app, const screen::UpdateScreen& current);

// The operations menu's update item: the update screen with the result in hand, else a check
// run at once; a failed check goes back to the file list with the error in the status line.
AppState open_update_screen(ExplorerState& app);

// One progress panel of the self-update, drawn over the current frame and presented at once.
void draw_update_progress(Painter& painter, std::string_view message, unsigned percent);

// The last panel of a self-update that succeeded, drawn over the current frame and presented.
void draw_update_done(Painter& painter);

}  // namespace lumo
