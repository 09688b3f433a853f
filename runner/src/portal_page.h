// The single-page portal, embedded into the program from portal_page.html.
#pragma once

#include <string_view>

namespace lumo {

std::string_view portal_page_html();

}  // namespace lumo
