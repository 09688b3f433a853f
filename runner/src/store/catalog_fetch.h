// The catalog from the catalog server, and the two cache files that keep what it last sent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "startup/catalog_server.h"

namespace lumo {

// The curl command that fetches one catalog URL: the host pinned to its address, IPv4, silent,
// 2 s to connect and 4 s in all, HTTPS only and no redirects followed.
std::vector<std::string> catalog_fetch_command(const CatalogServer& server, const std::string& url);

// The "apps" array of a catalog answer: the whole text one JSON object with an "apps" array
// (which may be empty); nothing otherwise.
std::optional<nlohmann::json> accepted_catalog_apps(std::string_view answer);

// Stores the text byte for byte as <Apps>/catalog.json and <Apps>/lumo-file/remote_catalog.json,
// creating the folders. Each file is replaced whole or not at all; errors are ignored.
void write_catalog_caches(const std::filesystem::path& apps_folder, std::string_view text);

// Asks <host>/api/v1/apps, then <host>/catalog.json; the first accepted answer is cached and its
// "apps" array returned. Nothing when neither answers with a catalog.
std::optional<nlohmann::json> fetch_remote_catalog(const std::filesystem::path& apps_folder,
                                                   const CatalogServer& server);

}  // namespace lumo
