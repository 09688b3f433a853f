/*
 * Derives screen geometry from the display size: from 1024 pixels wide, fixed list columns and
 * shown details; narrower, the list follows the width minus fixed margins.
 */
#include "layout.h"

namespace lumo {

Layout Layout::compute(std::int32_t width, std::int32_t height) {
  const bool wide = width >= 1024;
  Layout layout;
  layout.rows_visible = height < 768 ? 12 : 14;
  layout.list_width = wide ? 590 : width - 44;
  layout.size_column_x = wide ? 515 : width - 119;
  layout.scrollbar_x = wide ? 604 : width - 30;
  layout.scrollbar_right = wide ? 608 : width - 26;
  // E.g. height 720 gives 12 rows, a 528-pixel track and a list bottom at 592.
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
