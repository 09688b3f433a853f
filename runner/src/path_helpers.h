// Small helpers the portal's routes share: confining client paths to the storage root, HTML
// escaping, human-readable sizes, free space, listing icons and the listing order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

// The named components of a client's path text, or nothing when the text is refused. Leading "/"
// and then leading "\" are dropped; "." and empty components are skipped; a ".." component, or a
// NUL byte anywhere (a system call would stop reading the name there), refuses the text.
std::optional<std::vector<std::string>> path_components(std::string_view text);

// `base` joined with the components of the client's path text, or nothing when it is refused.
// Purely textual: links are not resolved.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view text);

// & < > " ' as entities.
std::string html_escape(std::string_view text);

// "512 B", "1.5 KB", "3.2 MB", "5120.0 GB" (units of 1,024, one decimal rounded half to even).
std::string size_text(std::uint64_t bytes);

// Bytes available to unprivileged users on the file system holding `path`; 0 on any failure.
std::uint64_t available_space(const std::filesystem::path& path);

// The emoji shown beside a listing row; `extension` without the dot, in any case.
std::string file_icon(std::string_view extension, bool is_dir);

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

}  // namespace lumo
