/*
 * Returns the app list of the first usable cached catalog among three fixed files under Apps,
 * tried in the order given.
 */
#include "store/catalog_cache.h"

#include "file_read.h"
#include "utf8_text.h"
#include "web/json_text.h"

namespace lumo {

std::optional<nlohmann::json> load_cached_catalog(const std::filesystem::path& apps_folder) {
  const std::filesystem::path caches[] = {
      apps_folder / "catalog.json",
      apps_folder / "lumo-file" / "remote_catalog.json",
      apps_folder / "lumo-bazaar" / "catalog.json",
  };
  for (const auto& cache : caches) {
    const auto text = read_whole_file(cache);
    // A file is skipped unless it is valid UTF-8, parses to an object and holds a non-empty "apps"
    // array; then the next cache is tried.
    if (!text || !is_valid_utf8(*text)) continue;
    nlohmann::json doc = parse_json_text(*text);
    if (doc.is_discarded() || !doc.is_object()) continue;
    const auto apps = doc.find("apps");
    if (apps == doc.end() || !apps->is_array() || apps->empty()) continue;
    // Moving the array out of the local document avoids a copy.
    return std::move(*apps);
  }
  return std::nullopt;
}

}  // namespace lumo
