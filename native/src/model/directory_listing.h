// The explorer's listing of a folder (or of the favorites hub) in one of the three view modes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "model/favorite_item.h"
#include "model/file_entry.h"

namespace lumo {

enum class ViewMode : std::uint8_t {
  All = 0,
  SmartGroup = 1,
  RomsAndSaves = 2,
};

// The pseudo-folder that lists the favorites.
inline constexpr std::string_view kFavoritesHubPath = "__FAVORITES__";

ViewMode next_view_mode(ViewMode mode);
std::string_view view_mode_label(ViewMode mode, bool english);

bool is_parent_row(const FileEntry& entry);

// Rows in display order: the ".." row, the hub row at the SD card root (`card`), and the folder's
// visible items filtered by the mode and sorted. Never fails: an unreadable folder gives only the
// synthetic rows.
std::vector<FileEntry> list_directory(const std::filesystem::path& folder, ViewMode mode,
                                      const std::vector<FavoriteItem>& favorites,
                                      const std::filesystem::path& card);

// Less-than of the stable sort in the smart-group mode and in the two other modes.
bool smart_group_order(const FileEntry& a, const FileEntry& b);
bool folders_first_order(const FileEntry& a, const FileEntry& b);

}  // namespace lumo
