// Installs from the store: POST /api/v1/install starts a worker thread that downloads the package
// from the catalog server and unpacks it, reporting its steps through the shared InstallStatus.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/install_record.h"
#include "startup/catalog_server.h"
#include "web/route.h"

namespace lumo {

// The largest install request body read.
inline constexpr std::size_t kMaxInstallBody = 64 * 1024;

struct InstallJob {
  std::string app_id;                   // one plain name component
  std::vector<std::string> candidates;  // package URLs, tried in order
  std::filesystem::path storage_root;
  std::optional<std::string> version;           // recorded in version.json when given
  std::shared_ptr<InstallStatus> status;        // may be null
  std::optional<CatalogServer> catalog_server;  // pins the host; none when the settings are bad
};

// The package URLs for an app, each once and https:// only: the request's URL (ignored when empty
// or "#"), the cached catalog's URLs for the exact id in catalog order, then the server's
// /downloads/<id>.zip and /api/v1/apps/<id>/download.
std::vector<std::string> install_candidates(const std::filesystem::path& apps_folder,
                                            const std::string& app_id,
                                            const std::optional<std::string>& download_url,
                                            const std::optional<CatalogServer>& server);

// The worker's whole install: download (first candidate that succeeds), unpack, record the
// version, with the status rows on the way.
void run_store_install(const InstallJob& job);

// POST /api/v1/install
void handle_install(RouteInput& input);

}  // namespace lumo
