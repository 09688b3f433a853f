// The links the explorer hands to phones: a share link for one entry, the portal's app page and
// the text that joins a phone to the handheld's hotspot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/file_entry.h"

namespace lumo {

inline constexpr std::string_view kHotspotJoinText = "WIFI:S:Lumo-TrimUI-Share;T:nopass;;";

// Any entry but "..", and the favorites hub row. Folders are shared as ZIP archives.
bool is_shareable(const FileEntry& entry);

// The path the runner's share link names: `path` below the card root, else below the working
// folder (compared by whole components), as UTF-8 without a leading "/"; the entry's name when
// neither holds or nothing is left.
std::string share_relative_path(const std::filesystem::path& path, std::string_view name,
                                const std::filesystem::path& card_root,
                                const std::optional<std::filesystem::path>& working_folder);

// "http://<ip>:8866/share?path=<url-encoded rel>" and "http://<ip>:8866/?tab=apps".
std::string share_link(std::string_view ip, std::string_view rel);
std::string portal_apps_link(std::string_view ip);

// The share link of `entry` with `ip`, its path taken below the card root `card` or the working
// folder.
std::string share_link_for(std::string_view ip, const FileEntry& entry,
                           const std::filesystem::path& card);

}  // namespace lumo
