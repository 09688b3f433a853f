// What a shared folder's page says about its contents: how many visible entries, their sizes added
// up, and the first rows by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/folder_stats.h"

namespace lumo {

// A folder page lists at most this many rows; later entries are still counted.
inline constexpr std::size_t kShareListRows = 50;

// One visible entry of a shared folder.
struct ShareRow {
  std::string name;  // raw bytes
  bool is_dir = false;
  std::uint64_t size = 0;
};

// The visible (not hidden) entries of a folder: how many, their sizes added up (not recursive), and
// the first kShareListRows of them by byte order of their names. A folder that cannot be listed
// has none.
struct ShareFolderSummary {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::vector<ShareRow> rows;
};

// Lists the folder once. Every entry that is not known from the listing to be a folder costs one
// stat (links followed); in a huge folder, helper threads stat the entries already listed while
// the listing goes on.
ShareFolderSummary summarize_share_folder(const std::filesystem::path& folder);

}  // namespace lumo
