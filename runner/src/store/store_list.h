// The store list the portal draws as app cards (GET /api/v1/apps) and the catalog the portal
// pushes for the runner to keep (POST /api/v1/catalog-cache).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/catalog_entry.h"
#include "web/route.h"

namespace lumo {

// The largest catalog the portal may push.
inline constexpr std::size_t kMaxCatalogBody = 8 * 1024 * 1024;

// One app card, keys in byte order: the entry's texts, "badge_bg" (colour + "26"), the built-in
// icon, and the install state of <apps_folder>/<id> ("is_installed", "installed_version",
// "has_update"). An id that is not one plain name component is never looked up on the card.
nlohmann::json store_app_entry(const std::filesystem::path& apps_folder,
                               const StoreEntryFields& fields, std::string_view icon_svg);

// The store list from the catalog server's catalog, else the cached catalog, else the installed
// apps.
nlohmann::json store_list(const RunnerContext& context);

// GET /api/v1/apps
void handle_apps(RouteInput& input);

// POST /api/v1/catalog-cache
void handle_catalog_cache(RouteInput& input);

}  // namespace lumo
