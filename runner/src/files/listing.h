// GET /api/v1/files: folder listings, their rows, order and icons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/route.h"

namespace lumo {

// GET /api/v1/files?path=
void handle_files(RouteInput& input);

// One row of a folder listing.
struct FileListItem {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string human_size;
  std::string ext;
};

// Folders first, then by fully lower-cased name as bytes. Use with a stable sort.
bool listing_order(const FileListItem& a, const FileListItem& b);

// The emoji shown beside a listing row; `extension` without the dot, in any case.
std::string file_icon(std::string_view extension, bool is_dir);

// The parent of a client's path text, read as a path: nothing for the empty text; "Roms/GBA" gives
// "Roms", "Roms" and "Roms/" give "", "/Roms" gives "/", "/" gives "".
std::optional<std::string> parent_path_text(std::string_view path);

// The rows of a folder in listing order, hidden names left out; empty when it cannot be listed.
std::vector<FileListItem> list_folder_items(const std::filesystem::path& folder);

// The extension of a file name without the dot, fully lower-cased; empty when there is none or
// when it is not valid UTF-8.
std::string listing_extension(std::string_view name);

// The listing reply built whole from `items`.
std::string files_json(const std::string& current_path, const std::optional<std::string>& parent,
                       const std::string& free_space, const std::vector<FileListItem>& items);

// The 200 reply listing `folder`, the text files_json writes for its items: its length is known
// before the first byte and it is written in pieces of about 64 KiB while it is sent.
http::Response files_response(const std::string& current_path,
                              const std::optional<std::string>& parent,
                              const std::string& free_space, const std::filesystem::path& folder);

}  // namespace lumo
