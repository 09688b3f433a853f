/*
 * Builds the JSON app cards for the portal's store page and stores catalogs the portal pushes.
 * store_list takes the live catalog, then the cached one, then the installed apps, and turns each
 * entry into a card with store_app_entry. handle_catalog_cache writes a pushed body into the same
 * cache files the fetch path fills.
 */
#include "store/store_list.h"

#include <optional>

#include "store/app_icons.h"
#include "store/app_versions.h"
#include "store/catalog_cache.h"
#include "store/catalog_entry.h"
#include "store/catalog_fetch.h"
#include "utf8_text.h"
#include "web/json_text.h"
#include "web/request_body.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kInstalledBadge = "Đã cài";

// The installed apps as cards, for when no catalog is at hand.
json installed_app_cards(const fs::path& apps_folder) {
  // Cards carry no icon URL, download URL or size, since list_local_apps records give only id,
  // name, description and version here.
  json cards = json::array();
  for (const json& record : list_local_apps(apps_folder)) {
    StoreEntryFields fields;
    fields.id = string_member_or(record, "id", "");
    fields.name = string_member_or(record, "name", fields.id);
    fields.tagline = string_member_or(record, "description", "");
    fields.badge = kInstalledBadge;
    fields.color = kDefaultAccentColor;
    // An installed app with no recorded version is shown as "1.0.0".
    fields.version = string_member_or(record, "version", "1.0.0");
    cards.push_back(store_app_entry(apps_folder, fields, app_icon_svg(fields.id)));
  }
  return cards;
}

}  // namespace

json store_app_entry(const fs::path& apps_folder, const StoreEntryFields& fields,
                     std::string_view icon_svg) {
  const fs::path folder = apps_folder / fields.id;
  // plain_app_id is checked before has_install_marker, so an id such as "../x" never leads to a
  // path outside the apps folder being examined.
  const bool installed = plain_app_id(fields.id) && has_install_marker(folder);
  const std::optional<std::string> installed_version =
      installed ? read_installed_version(folder, fields.id) : std::nullopt;
  // An update is offered when the app is installed, the catalog names a version, and either the
  // installed version is unreadable or the catalog's is higher: catalog "1.2.10" against installed
  // "1.2.9" compares {1,2,10} > {1,2,9} and gives true.
  const bool has_update =
      installed && !fields.version.empty() &&
      (!installed_version || compare_app_versions(parse_app_version(fields.version),
                                                  parse_app_version(*installed_version)) > 0);
  json card = json::object();
  card["accent_color"] = fields.color;
  card["badge"] = fields.badge;
  // With a six-digit colour such as the default "#06B6D4" this forms the eight-digit hex colour
  // "#06B6D426".
  card["badge_bg"] = fields.color + "26";
  card["badge_color"] = fields.color;
  card["downloadUrl"] = fields.download_url;
  card["has_update"] = has_update;
  card["iconUrl"] = fields.icon_url;
  card["icon_svg"] = std::string(icon_svg);
  card["id"] = fields.id;
  // JSON null whenever the app is not installed or its version could not be read.
  card["installed_version"] = installed_version ? json(*installed_version) : json(nullptr);
  card["is_installed"] = installed;
  card["name"] = fields.name;
  card["size"] = fields.size;
  card["tagline"] = fields.tagline;
  card["version"] = fields.version;
  return card;
}

json store_list(const RunnerContext& context) {
  const fs::path apps_folder = context.storage_root / "Apps";
  std::optional<json> catalog;
  // No fetch is tried when no catalog server was configured at start-up.
  if (context.catalog_server) catalog = fetch_remote_catalog(apps_folder, *context.catalog_server);
  // A fetched catalog with an empty "apps" array is accepted, so it yields an empty list rather
  // than falling back to the cache.
  if (!catalog) catalog = load_cached_catalog(apps_folder);
  if (!catalog) return installed_app_cards(apps_folder);

  json cards = json::array();
  for (const json& entry : *catalog) {
    const auto fields = read_store_entry(entry);
    // Entries refused by read_store_entry are dropped without an error.
    if (fields) cards.push_back(store_app_entry(apps_folder, *fields, app_icon_svg(fields->id)));
  }
  return cards;
}

void handle_apps(RouteInput& input) {
  (void)input.reply(json_response(json_text(store_list(input.context))));
}

void handle_catalog_cache(RouteInput& input) {
  // A body that is too long, cut short or not UTF-8 counts as empty, which is not JSON.
  auto body = read_whole_body(input.request, kMaxCatalogBody);
  // Invalid UTF-8 is treated like a failed read, so the empty text below fails to parse.
  if (body && !is_valid_utf8(*body)) body.reset();
  const json doc = parse_json_text(body ? *body : std::string());
  // Any reason for rejecting the body, including no body, ends here with a 400 reply, so body
  // holds a value from here on.
  if (doc.is_discarded()) return (void)input.reply(text_reply(400, R"({"error":"Invalid JSON"})"));
  // Any valid JSON is cached, even a document without an "apps" array; its count is then reported
  // as 0.
  write_catalog_caches(input.context.storage_root / "Apps", *body);
  const auto apps = doc.find("apps");
  const std::size_t count = apps != doc.end() && apps->is_array() ? apps->size() : 0;
  (void)input.reply(json_response(R"({"count":)" + std::to_string(count) + R"(,"success":true})"));
}

}  // namespace lumo
