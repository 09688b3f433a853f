/*
 * Fetches the catalog from the catalog server through a curl subprocess and keeps a copy on the
 * card. fetch_remote_catalog tries two paths in turn, builds each command with
 * catalog_fetch_command and checks the output with accepted_catalog_apps. The raw text of the
 * first accepted answer is written to both cache files before its "apps" array is returned.
 */
#include "store/catalog_fetch.h"

#include <system_error>

#include "atomic_file.h"
#include "subprocess.h"
#include "web/json_text.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Failure is ignored; a missing folder then makes the following atomic write fail, which is also
// ignored.
void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

}  // namespace

std::vector<std::string> catalog_fetch_command(const CatalogServer& server,
                                               const std::string& url) {
  // --resolve pins the host to the configured address without DNS, --globoff keeps brackets and
  // braces in the URL literal, and no -L is passed, so redirects are not followed.
  return {"curl",      "--proto",   "=https",
          "--globoff", "--resolve", server.resolve_entry(),
          "-4",        "-s",        "--connect-timeout",
          "2",         "-m",        "4",
          url};
}

std::optional<json> accepted_catalog_apps(std::string_view answer) {
  if (answer.empty()) return std::nullopt;
  json doc = parse_json_text(answer);
  // The text must be a single JSON object; an array or a string at the top level is refused even
  // if it parses.
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto apps = doc.find("apps");
  if (apps == doc.end() || !apps->is_array()) return std::nullopt;
  // Moves the array out of the parsed document, which is discarded on return.
  return std::move(*apps);
}

void write_catalog_caches(const fs::path& apps_folder, std::string_view text) {
  // Each folder is created just before the file written into it.
  create_folder(apps_folder);
  (void)write_file_atomically(apps_folder / "catalog.json", text);
  create_folder(apps_folder / "lumo-file");
  (void)write_file_atomically(apps_folder / "lumo-file" / "remote_catalog.json", text);
}

std::optional<json> fetch_remote_catalog(const fs::path& apps_folder, const CatalogServer& server) {
  ProcessOptions options;
  options.capture_stdout = true;
  options.discard_stderr = true;
  // The API path is tried first; the static file is asked only when the first answer fails or is
  // refused.
  for (const char* path : {"/api/v1/apps", "/catalog.json"}) {
    const auto ran = run_process(catalog_fetch_command(server, server.url(path)), options);
    // A process that could not start or did not succeed moves on to the next path without caching
    // anything.
    if (!ran || !ran->success()) continue;
    auto apps = accepted_catalog_apps(ran->out);
    if (!apps) continue;
    // Only accepted text reaches the cache, so a bad answer never overwrites a good cached
    // catalog.
    write_catalog_caches(apps_folder, ran->out);
    return apps;
  }
  return std::nullopt;
}

}  // namespace lumo
