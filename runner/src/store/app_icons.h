// The built-in icons of the store's app cards.
#pragma once

#include <string_view>

namespace lumo {

// One 22 by 22 SVG (viewBox 0 0 24 24, stroke currentColor) per known app id, chosen by the exact
// id; a stack of layers for any other id.
std::string_view app_icon_svg(std::string_view id);

}  // namespace lumo
