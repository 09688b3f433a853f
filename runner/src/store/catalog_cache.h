// The catalog caches kept on the card, read back when the catalog server cannot be reached.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace lumo {

// The "apps" array of the first cache that exists, reads, parses and holds a non-empty "apps"
// array, in the order <Apps>/catalog.json, <Apps>/lumo-file/remote_catalog.json,
// <Apps>/lumo-bazaar/catalog.json; nothing when none does.
std::optional<nlohmann::json> load_cached_catalog(const std::filesystem::path& apps_folder);

}  // namespace lumo
