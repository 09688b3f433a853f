/*
 * Serves the embedded portal page with its catalog host marker filled in. portal_page_html copies
 * the embedded bytes and replaces the first marker, and served_portal_page builds the page once
 * from LUMO_CATALOG_HOST and keeps it for the process.
 */
#include "portal_page.h"

#include <cstddef>
#include <cstdlib>

extern "C" {
extern const unsigned char PORTAL_PAGE_HTML[];
extern const std::size_t PORTAL_PAGE_HTML_size;
}

namespace lumo {

namespace {

constexpr std::string_view kCatalogHostMarker = "@LUMO_CATALOG_HOST@";

bool plain_host(std::string_view host) {
  // The 253 limit covers the whole text, port included; "store.local:8080" passes, while "a b" or
  // "[::1]" is refused.
  if (host.empty() || host.size() > 253) return false;
  std::size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = host.substr(colon + 1);
  // Up to five digits are accepted, but the port's value is not checked.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view portal_page_template() {
  return {reinterpret_cast<const char*>(PORTAL_PAGE_HTML), PORTAL_PAGE_HTML_size};
}

std::string portal_page_html(std::string_view catalog_host) {
  std::string page(portal_page_template());
  std::size_t at = page.find(kCatalogHostMarker);
  if (at != std::string::npos) {
    page.replace(at, kCatalogHostMarker.size(), plain_host(catalog_host) ? catalog_host : "");
  }
  return page;
}

const std::string& served_portal_page() {
  static const std::string page = [] {
    const char* host = std::getenv("LUMO_CATALOG_HOST");
    return portal_page_html(host != nullptr ? host : "");
  }();
  return page;
}

}  // namespace lumo
