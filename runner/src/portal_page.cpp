#include "portal_page.h"

#include <cstddef>

extern "C" {
extern const unsigned char PORTAL_PAGE_HTML[];
extern const std::size_t PORTAL_PAGE_HTML_size;
}

namespace lumo {

std::string_view portal_page_html() {
  return {reinterpret_cast<const char*>(PORTAL_PAGE_HTML), PORTAL_PAGE_HTML_size};
}

}  // namespace lumo
