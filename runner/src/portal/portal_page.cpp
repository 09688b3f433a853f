#include "portal_page.h"

#include <cstddef>

#include "catalog_settings.h"
#include "web/page_reply.h"

extern "C" {
extern const unsigned char PORTAL_PAGE_HTML[];
extern const std::size_t PORTAL_PAGE_HTML_size;
}

namespace lumo {

namespace {

constexpr std::string_view kCatalogHostMarker = "@LUMO_CATALOG_HOST@";

}  // namespace

std::string_view portal_page_template() {
  return {reinterpret_cast<const char*>(PORTAL_PAGE_HTML), PORTAL_PAGE_HTML_size};
}

std::string portal_page_html(std::string_view catalog_host) {
  std::string page(portal_page_template());
  std::size_t at = page.find(kCatalogHostMarker);
  if (at != std::string::npos) {
    page.replace(at, kCatalogHostMarker.size(), is_host_name(catalog_host) ? catalog_host : "");
  }
  return page;
}

const std::string& served_portal_page() {
  static const std::string page = [] {
    // A refused setting leaves the page without a catalog host: the runner's own store list
    // and the installed apps still work.
    auto host = catalog_host();
    return portal_page_html(host ? *host : std::string());
  }();
  return page;
}

const std::optional<std::string>& served_portal_page_gzip() {
  static const std::optional<std::string> gzipped = gzip_compress(served_portal_page());
  return gzipped;
}

}  // namespace lumo
