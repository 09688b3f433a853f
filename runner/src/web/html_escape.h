// Text made safe to place in HTML.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// & < > " ' as entities.
std::string html_escape(std::string_view text);

}  // namespace lumo
