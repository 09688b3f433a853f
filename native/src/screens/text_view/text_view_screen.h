// The text view: A on a file that reads as text shows its lines in a panel over the Browse
// screen; Up/Down scroll a line, L1/R1 a page, A or B close it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "screens/screen_contract.h"

namespace lumo {

struct TextViewGeometry {
  std::int32_t panel_width = 0;
  std::int32_t panel_height = 0;
  std::size_t lines_per_page = 1;
  std::size_t line_bytes = 0;  // bytes read of each line; the drawing cuts further to fit
};

inline constexpr std::int32_t kTextLineHeight = 22;
inline constexpr float kTextSize = 15;

TextViewGeometry text_view_geometry(std::int32_t width, std::int32_t height);

// The view at the top of the file; absent when it cannot be read.
std::optional<screen::TextView> open_text_view(const std::filesystem::path& path, std::string name,
                                               std::int32_t width, std::int32_t height);

AppState handle_button(ExplorerState& app, screen::TextView& current, Button button);
void draw_overlay(Painter& painter, const ExplorerState& app, const screen::TextView& current);

}  // namespace lumo
