// Where the runner finds the catalog server: its host name and the IPv4 address that name is
// pinned to. Read and checked once at start-up; both end up in URLs, curl arguments and a shell
// line, so a value that is not a plain host name or a dotted IPv4 address is never used.
#pragma once

#include <string>

#include "result.h"

namespace lumo {

struct CatalogServer {
  std::string host;            // a host name (letters, digits, hyphens, dots)
  std::string pinned_address;  // a dotted IPv4 address

  // "<host>:443:<address>" for curl's --resolve.
  std::string resolve_entry() const { return host + ":443:" + pinned_address; }
  // "https://<host><path>"
  std::string url(const std::string& path) const { return "https://" + host + path; }
};

// Both settings, or the first refusal.
Result<CatalogServer> load_catalog_server();

}  // namespace lumo
