// The user's pinned folders and files, kept in favorites.json in the app folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "device_paths.h"
#include "model/favorite_item.h"

namespace lumo {

// <app folder>/favorites.json when the app folder exists, else favorites.json in the working
// folder.
std::filesystem::path favorites_path(const DevicePaths& device);

// The seven shortcuts a first start gets.
std::vector<FavoriteItem> default_favorites(const DevicePaths& device);

// The list in the accepted file form (an array of {name, path, is_dir} objects or of three-value
// arrays); absent for anything else, including an empty array.
std::optional<std::vector<FavoriteItem>> parse_favorites(std::string_view text);

// The written form: 2-space pretty JSON array, keys name, path, is_dir, no final line end.
std::string serialize_favorites(const std::vector<FavoriteItem>& items);

// The stored list; the defaults (written at once) when the file is missing, unreadable, invalid or
// empty. Never empty, never fails, reports nothing.
std::vector<FavoriteItem> load_favorites(const DevicePaths& device);

// Writes the whole list atomically; errors are ignored (the next save writes everything again).
void save_favorites(const std::vector<FavoriteItem>& items, const DevicePaths& device);

// Removes the first item with this exact path text, or appends a new one. Saves the list.
// Returns true when the item was added.
bool toggle_favorite(std::vector<FavoriteItem>& items, const std::filesystem::path& path,
                     std::string_view name, bool is_dir, const DevicePaths& device);

}  // namespace lumo
