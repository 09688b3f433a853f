// The panel right of the list on screens at least 1024 pixels wide: what the highlighted entry is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "explorer_state.h"

namespace lumo {

void draw_details_panel(ExplorerState& state);

// The preview lines the panel shows: at most 6, each cut to 36 bytes at a character boundary.
std::vector<std::string> preview_panel_lines(std::string_view preview);

}  // namespace lumo
