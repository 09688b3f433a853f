// What every request worker owns: the settings fixed at start-up and handles to the shared records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http/server.h"
#include "startup/catalog_server.h"

namespace lumo {

// The shared records belong to their rooms (share/share_registry.h, install/install_record.h);
// the context only carries handles to them.
struct ShareRegistry;
struct InstallStatus;

struct RunnerContext {
  std::filesystem::path storage_root;  // every path a client names is resolved under it
  std::shared_ptr<ShareRegistry> share_registry;
  std::shared_ptr<InstallStatus> install_status;
  std::string local_ip;            // found once at start-up
  http::Server* server = nullptr;  // the request queue; owned by the program's entry
  std::uint16_t port = 0;          // the port setting as given (0 stays 0)
  // Checked at start-up; without it the store works from its caches and the installed apps only.
  std::optional<CatalogServer> catalog_server;
};

}  // namespace lumo
