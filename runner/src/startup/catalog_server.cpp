/*
 * Reads the catalog host and pinned address, returning the first error, then lets a non-empty
 * LUMO_CATALOG_PORT replace the default port of 443.
 */
#include "startup/catalog_server.h"

#include <cstdlib>

#include "catalog_settings.h"

namespace lumo {

Result<CatalogServer> load_catalog_server() {
  auto host = catalog_host();
  if (!host) return host.error();
  auto address = catalog_pinned_address();
  if (!address) return address.error();
  CatalogServer server{std::move(*host), std::move(*address)};
  if (const char* port = std::getenv("LUMO_CATALOG_PORT"); port != nullptr && *port != '\0') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(port, &end, 10);
    // The leading-digit test rejects spaces, "+" and "-1", which strtoul would accept; "8443"
    // passes, "0" and "70000" fail.
    if (*port < '0' || *port > '9' || *end != '\0' || n == 0 || n > 65535)
      return make_error("LUMO_CATALOG_PORT is not a port number");
    server.port = static_cast<unsigned>(n);
  }
  return server;
}

}  // namespace lumo
