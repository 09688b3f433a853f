// Screen geometry of the Browse screen, computed once from the framebuffer size.
#pragma once

#include <cstdint>

namespace lumo {

struct Layout {
  std::int32_t rows_visible = 14;  // list rows that lie wholly above the footer
  std::int32_t list_width = 590;
  std::int32_t size_column_x = 515;
  std::int32_t scrollbar_x = 604;
  std::int32_t scrollbar_right = 608;
  std::int32_t track_length = 616;
  std::int32_t list_bottom = 680;
  std::int32_t details_width = 384;
  std::int32_t detail_inner_width = 348;
  std::int32_t wrap_width = 344;
  std::int32_t button_width = 167;
  bool show_details = true;      // the details panel and its divider (screens at least 1024 wide)
  std::int32_t name_limit = 30;  // bytes of a list name shown whole; longer names are cut
  std::int32_t name_cut = 27;    // bytes kept of a cut name before "..."

  static Layout compute(std::int32_t width, std::int32_t height);
};

}  // namespace lumo
