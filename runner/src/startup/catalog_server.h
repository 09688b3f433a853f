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
  // The port the server's HTTPS is reached on at that address: 443, unless LUMO_CATALOG_PORT
  // moves it (a test server that may not take 443). URLs always name 443.
  unsigned port = 443;

  // "<host>:443:<address>" for curl's --resolve.
  std::string resolve_entry() const { return host + ":443:" + pinned_address; }
  // "<host>:443:<address>:<port>" for curl's --connect-to, when the port is not 443.
  std::string connect_entry() const {
    return host + ":443:" + pinned_address + ":" + std::to_string(port);
  }
  // "https://<host><path>"
  std::string url(const std::string& path) const { return "https://" + host + path; }
};

// Both settings, or the first refusal.
Result<CatalogServer> load_catalog_server();

}  // namespace lumo
