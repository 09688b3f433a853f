// Installed apps under <root>/Apps and their version records: which folders count as installed,
// the name, description and version each one shows, and the version.json written after installs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "web/route.h"

namespace lumo {

// An app id from a request that may name a folder: one plain component (not empty, ".", "..", no
// "/" or "\"), no NUL, valid UTF-8.
bool plain_app_id(std::string_view id);

// The installed version of an app folder: "1.2.2" for the file app itself, else the trimmed,
// non-empty string "version" of version.json, config.json or package.json, first found wins.
std::optional<std::string> read_installed_version(const std::filesystem::path& app_folder,
                                                  std::string_view id);

// True when the folder holds config.json, launch.sh or version.json (links followed).
bool has_install_marker(const std::filesystem::path& folder);

// One record {"description","id","is_installed","name","version"} per folder of `apps_folder`
// that carries config.json, launch.sh or version.json, sorted by id. Hidden folders and
// "lumo-xxx" are left out; an unreadable Apps folder gives an empty array.
nlohmann::json list_local_apps(const std::filesystem::path& apps_folder);

// GET /api/v1/installed
void handle_installed(RouteInput& input);

// Records the installed version in <app_folder>/version.json (pretty, keys in byte order, other
// keys of an existing object kept). Without a version the cached catalog's entry for the id is
// asked, then the installed files, then "1.0.0". Every failure is silent; the file is replaced
// only by a complete new one.
void write_app_version_file(const std::filesystem::path& app_folder, std::string_view id,
                            const std::filesystem::path& storage_root,
                            std::optional<std::string> version);

}  // namespace lumo
