/*
 * Turns an install request into a background job. The handler checks appId, claims the single
 * install slot, gathers the candidate URLs and starts a detached thread running run_store_install.
 * The worker downloads into a private temporary folder, trying the candidates in order until one
 * succeeds. It then unpacks through install_app_zip and records the version. Status rows are
 * reported only when the job carries a status object.
 */
#include "install/store_install.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "install/install_status.h"
#include "install/package_download.h"
#include "install/package_install.h"
#include "install/private_temp_folder.h"
#include "posix/detached_thread.h"
#include "store/app_versions.h"
#include "store/catalog_cache.h"
#include "utf8_text.h"
#include "web/json_text.h"
#include "web/request_body.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kInstallThreadStack = 1024 * 1024;

// The trimmed string `key` of the request; nothing when absent, not a string or blank.
std::optional<std::string> trimmed_member(const json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  // Unicode white space is trimmed, so a value made only of such characters becomes empty and
  // counts as absent.
  std::string text(trim_unicode_white_space(it->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

void step(const InstallJob& job, InstallStep row, std::optional<std::string> app_id = {}) {
  if (job.status) set_install_step(*job.status, row, std::move(app_id));
}

// The install's last row, which also frees the install slot.
void last_step(const InstallJob& job, InstallStep row) {
  if (job.status) finish_install(*job.status, row);
}

}  // namespace

std::vector<std::string> install_candidates(const fs::path& apps_folder, const std::string& app_id,
                                            const std::optional<std::string>& download_url,
                                            const std::optional<CatalogServer>& server) {
  std::vector<std::string> candidates;
  const auto add = [&candidates](const std::string& url) {
    if (url.empty() || url == "#" || !url.starts_with("https://")) return;
    // A duplicate keeps its first position, so a catalog URL equal to the request's URL is tried
    // once, at the front.
    if (std::find(candidates.begin(), candidates.end(), url) != candidates.end()) return;
    candidates.push_back(url);
  };
  if (download_url) add(*download_url);
  if (const auto catalog = load_cached_catalog(apps_folder)) {
    for (const json& entry : *catalog) {
      if (!entry.is_object()) continue;
      const auto id = entry.find("id");
      const auto url = entry.find("downloadUrl");
      // Entries without a string id equal to app_id are skipped; several matching entries each add
      // their URL in catalog order.
      if (id == entry.end() || !id->is_string() || *id != app_id) continue;
      if (url != entry.end() && url->is_string()) add(url->get<std::string>());
    }
  }
  // Without a catalog server only the request and catalog URLs remain, so the list can be empty
  // and the download then fails.
  if (server) {
    add(server->url("/downloads/" + app_id + ".zip"));
    add(server->url("/api/v1/apps/" + app_id + "/download"));
  }
  return candidates;
}

void run_store_install(const InstallJob& job) {
  step(job, InstallStep::DownloadStarts, job.app_id);
  // The folder lives until the function returns, so it and the package in it are removed on every
  // exit, early returns included.
  const PrivateTempFolder folder;
  const std::string zip_name = job.app_id + ".zip";
  const fs::path temp = folder.path() / zip_name;
  if (job.catalog_server) fix_network_config(*job.catalog_server);

  // An empty folder path means mkdtemp failed, so nothing is downloaded and the install ends as
  // DownloadFailed; any_of stops at the first candidate that downloads.
  const bool downloaded =
      !folder.path().empty() &&
      std::any_of(job.candidates.begin(), job.candidates.end(), [&](const std::string& url) {
        return download_package(job.catalog_server, url, temp);
      });
  if (!downloaded) return last_step(job, InstallStep::DownloadFailed);

  step(job, InstallStep::Unpacking);
  // Only the fallback target; install_app_zip may still unpack to the storage root or the Apps
  // folder, depending on the archive's layout.
  const fs::path app_folder = job.storage_root / "Apps" / job.app_id;
  const auto installed = install_app_zip(temp, app_folder, job.storage_root, zip_name);
  std::error_code ec;
  // The package is removed whether or not unpacking worked, and the error code keeps a failed
  // removal from throwing.
  fs::remove(temp, ec);
  if (!installed) {
    // A failed unpack reports install_zip's message instead of a final step row.
    if (job.status) set_install_failure(*job.status, installed.error().message);
    return;
  }
  // The version goes to app_folder, not to the folder install_app_zip returned.
  write_app_version_file(app_folder, job.app_id, job.storage_root, job.version);
  last_step(job, InstallStep::Done);
}

void handle_install(RouteInput& input) {
  const auto body = read_whole_body(input.request, kMaxInstallBody);
  // Without a body the request is null JSON, and a discarded parse becomes an empty object;
  // trimmed_member finds no keys in either.
  json request = body ? parse_json_text(*body) : json();
  if (request.is_discarded()) request = json::object();

  const auto app_id = trimmed_member(request, "appId");
  // The id is checked before it is used in <root>/Apps/<id> and in the /downloads/<id>.zip and
  // /api/v1/apps/<id>/download URLs.
  if (!app_id || !plain_app_id(*app_id))
    return (void)input.reply(text_reply(400, R"({"error":"Missing appId"})"));
  const RunnerContext& context = input.context;
  // One install at a time: a second one would share the network, the card and the status.
  if (context.install_status) {
    // A returned value means another install holds the slot; it builds the busy reply, and this
    // request stops there.
    if (auto busy = take_install_slot(*context.install_status, *app_id))
      return (void)input.reply(install_busy_reply(*busy));
  }
  // The job is moved into the thread's lambda, so the worker owns its own copies and shares only
  // the status through the shared pointer.
  InstallJob job;
  job.app_id = *app_id;
  job.candidates =
      install_candidates(context.storage_root / "Apps", *app_id,
                         trimmed_member(request, "downloadUrl"), context.catalog_server);
  job.storage_root = context.storage_root;
  job.version = trimmed_member(request, "version");
  job.status = context.install_status;
  job.catalog_server = context.catalog_server;
  // A thread that cannot start installs nothing; the answer is the same.
  if (!start_detached([job = std::move(job)]() { run_store_install(job); }, kInstallThreadStack) &&
      context.install_status)
    finish_install(*context.install_status);
  (void)input.reply(json_response(R"({"message":"Installation started","success":true})"));
}

}  // namespace lumo
