/*
 * Loads the catalog server's host and pinned address from the catalog settings.
 */
#include "store/catalog_server.h"

#include "catalog_settings.h"

namespace lumo {

Result<CatalogServer> load_catalog_server() {
  auto host = catalog_host();
  // The host is read first; its refusal is returned without reading the address.
  if (!host) return host.error();
  auto address = catalog_pinned_address();
  if (!address) return address.error();
  return CatalogServer{std::move(*host), std::move(*address)};
}

}  // namespace lumo
