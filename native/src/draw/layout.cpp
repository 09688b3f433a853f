#include "draw/layout.h"

#include <algorithm>

namespace lumo {

Layout Layout::compute(std::int32_t width, std::int32_t height) {
  const bool wide = width >= 1024;
  Layout layout;
  // 12 or 14 rows, but never one the footer would cover: row i's box spans 64 + 44 i to 40 pixels
  // lower, and the footer takes the bottom 48 rows.
  const std::int32_t rows_that_fit = std::max((height - 64 - 48 + 4) / 44, 1);
  layout.rows_visible = std::min(height < 768 ? 12 : 14, rows_that_fit);
  layout.list_width = wide ? 590 : width - 44;
  layout.size_column_x = wide ? 515 : width - 119;
  layout.scrollbar_x = wide ? 604 : width - 30;
  layout.scrollbar_right = wide ? 608 : width - 26;
  layout.track_length = 44 * layout.rows_visible;
  layout.list_bottom = 64 + layout.track_length;
  layout.details_width = width - 640;
  layout.detail_inner_width = width - 676;
  layout.wrap_width = width - 680;
  layout.button_width = (width - 690) / 2;
  layout.show_details = wide;
  layout.name_limit = wide ? 30 : 22;
  layout.name_cut = wide ? 27 : 19;
  return layout;
}

}  // namespace lumo
