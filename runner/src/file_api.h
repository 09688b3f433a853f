// The file browsing routes of the portal: device status, folder listings, file and folder downloads
// and deletes, all confined to the storage root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "path_helpers.h"
#include "route.h"

namespace lumo {

// GET /api/v1/status
void handle_status(RouteInput& input);
// GET /api/v1/files?path=
void handle_files(RouteInput& input);
// GET /api/v1/download?path= : a file as it is, a folder as a ZIP archive streamed while it is
// built.
void handle_download(RouteInput& input);
// POST /api/v1/delete?path=
void handle_delete(RouteInput& input);

// The building blocks, for tests.

// The parent of a client's path text, read as a path: nothing for the empty text; "Roms/GBA" gives
// "Roms", "Roms" and "Roms/" give "", "/Roms" gives "/", "/" gives "".
std::optional<std::string> parent_path_text(std::string_view path);

// The rows of a folder in listing order, hidden names left out; empty when it cannot be listed.
std::vector<FileListItem> list_folder_items(const std::filesystem::path& folder);

// The extension of a file name without the dot, fully lower-cased; empty when there is none or
// when it is not valid UTF-8.
std::string listing_extension(std::string_view name);

std::string status_json(std::uint64_t free_bytes, const std::string& ip, std::uint16_t port,
                        const std::string& storage_root);
std::string files_json(const std::string& current_path, const std::optional<std::string>& parent,
                       const std::string& free_space, const std::vector<FileListItem>& items);

}  // namespace lumo
