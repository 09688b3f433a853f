// Finding what a share link names: a token, a path under the storage root, or a bare file name
// searched in the usual folders. Nothing outside the storage root is ever found.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "share/share_registry.h"

namespace lumo {

// Folders of the root searched for a bare name, in this order, before the root itself.
inline constexpr std::array<std::string_view, 6> kShareSearchFolders = {
    "Roms", "Apps", "Music", "Emus", "Pictures", "Saves"};

// `path` made absolute (against the working folder) with "." and ".." resolved by their text and
// no trailing separator. Links are not resolved.
std::filesystem::path normal_absolute(const std::filesystem::path& path);

// The file or folder a share text names, as an absolute path with "." and ".." resolved, or
// nothing. Tried in order, first hit wins: a token of the registry; the text as a path below the
// root; the text as a path of its own; a bare name in each of kShareSearchFolders and in the root;
// a bare name in every folder of the root and in every folder of those. A candidate must be an
// existing file or folder (links followed) that lies inside the root once its "." and ".." are
// resolved; the resolved path is what is returned, so a ".." after a link can never lead elsewhere.
// An empty text, or one holding a NUL byte or bytes that are not UTF-8, finds nothing.
std::optional<std::filesystem::path> find_share_target(const std::filesystem::path& storage_root,
                                                       ShareRegistry& registry,
                                                       std::string_view text);

}  // namespace lumo
