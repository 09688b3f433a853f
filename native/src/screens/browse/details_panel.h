// The panel right of the list on screens at least 1024 pixels wide: what the highlighted entry is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "draw/layout.h"
#include "draw/painter.h"
#include "explorer_state.h"

namespace lumo {

void draw_details_panel(Painter& painter, const ExplorerState& app);

// The part of the details panel its fill paints completely (the rounded corner rows left out), so
// the frame need not clear it first; empty (zero sizes) when the panel has none.
struct SolidArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
SolidArea details_panel_solid_area(const Layout& layout, std::int32_t screen_height);

// The preview lines the panel shows: at most 6, each cut to 36 bytes at a character boundary.
std::vector<std::string> preview_panel_lines(std::string_view preview);

}  // namespace lumo
