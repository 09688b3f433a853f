#include "model/directory_listing.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "model/path_rules.h"
#include "posix/dir_handle.h"
#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

FileEntry synthetic_row(std::string name, std::filesystem::path path, std::string size_label,
                        std::string age_label, bool is_dir, bool is_favorite, FileKind kind) {
  FileEntry row;
  row.name = std::move(name);
  row.set_path(std::move(path));
  row.set_fixed_texts(std::move(size_label), std::move(age_label));
  row.is_dir = is_dir;
  row.is_favorite = is_favorite;
  row.kind = kind;
  return row;
}

FileEntry folder_parent_row(std::filesystem::path parent) {
  return synthetic_row("..", std::move(parent), "<UP>", "", true, false, FileKind::Folder);
}

FileEntry hub_row(std::size_t favorite_count) {
  return synthetic_row("★ Quick Access & Favorites", std::filesystem::path(kFavoritesHubPath),
                       std::to_string(favorite_count) + " hubs", "Pinned Shortcuts & Hubs", true,
                       true, FileKind::FavoritesHub);
}

std::vector<FileEntry> list_hub(const std::vector<FavoriteItem>& favorites,
                                const std::filesystem::path& card) {
  std::vector<FileEntry> rows;
  rows.reserve(favorites.size() + 1);
  rows.push_back(
      synthetic_row("..", card, "<BACK>", "Return to SD Root", true, false, FileKind::Folder));
  for (const FavoriteItem& favorite : favorites) {
    if (auto entry = FileEntry::from_path(std::filesystem::path(favorite.path))) {
      entry->name = favorite.name;
      entry->is_favorite = true;
      rows.push_back(std::move(*entry));
    } else {
      rows.push_back(synthetic_row(favorite.name, std::filesystem::path(favorite.path),
                                   favorite.is_dir ? "Favorite Folder" : "Favorite File",
                                   "Pinned Shortcut", favorite.is_dir, true,
                                   favorite.is_dir ? FileKind::Folder : FileKind::RetroRom));
    }
  }
  return rows;
}

// Whether the text of `path` equals the path of a favorite, byte for byte (bytes that are not UTF-8
// read as U+FFFD).
bool is_favorite_path(const std::string& path, const std::vector<FavoriteItem>& favorites) {
  if (favorites.empty()) return false;
  std::string lossy;
  std::string_view text = path;
  if (!is_valid_utf8(path)) {
    lossy = lossy_utf8(path);
    text = lossy;
  }
  return std::any_of(favorites.begin(), favorites.end(),
                     [&](const FavoriteItem& item) { return item.path == text; });
}

bool kept_in_mode(const FileEntry& entry, ViewMode mode) {
  if (mode != ViewMode::RomsAndSaves) return true;
  return entry.is_dir || entry.system_label().has_value() || entry.kind == FileKind::SaveData;
}

// A row's rank in the order: its group in the smart-group order, else 0 for folders and 1 for
// files.
std::uint8_t rank_of(const FileEntry& entry, bool smart) {
  return smart ? entry.group : (entry.is_dir ? 0 : 1);
}

// What the listing's sort moves: the order's rank and the lower-cased name's first eight bytes as
// one number (names hold no NUL, so a shorter name padded with zeros sorts first), with the row's
// place, which also keeps equal rows in listing order. The full names are compared only when
// those are equal.
struct PackedKey {
  std::uint64_t lead;
  std::uint32_t rank;  // 0 for the ".." row, then 1 + the order's rank
  std::uint32_t row;
};

// A row's name as the sort compares it, lower-cased: a name of ASCII alone is read folding its
// capitals on the fly (Unicode lower-casing changes nothing else there), so only the other names
// need a lower-cased copy, and a big folder of plain names sorts without a second set of names.
struct SortName {
  const char* data;
  std::uint32_t size;
  bool fold_ascii;  // the row's own name, capitals to fold; else a lower-cased copy
};

unsigned char folded(char c, bool fold) {
  if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return static_cast<unsigned char>(c);
}

// Negative, zero or positive as a's lower-cased bytes sort before, with or after b's.
int compare_names(const SortName& a, const SortName& b) {
  const std::size_t common = std::min(a.size, b.size);
  if (!a.fold_ascii && !b.fold_ascii) {
    const int c = std::string_view(a.data, common).compare(std::string_view(b.data, common));
    if (c != 0) return c;
  } else {
    for (std::size_t i = 0; i < common; ++i) {
      const unsigned char x = folded(a.data[i], a.fold_ascii);
      const unsigned char y = folded(b.data[i], b.fold_ascii);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as the sort reads it; a lower-cased copy, when one is needed, goes into `lowered`.
SortName sort_name_of(std::string_view name, std::deque<std::string>& lowered) {
  const bool ascii = is_ascii(name);
  if (!ascii) name = lowered.emplace_back(to_lower_full(name));
  return SortName{name.data(), static_cast<std::uint32_t>(name.size()), ascii};
}

// The less-than of the two orders: the ".." row first, then by rank, then by lower-cased name.
bool rows_less(const FileEntry& a, const FileEntry& b, bool smart) {
  if (is_parent_row(a)) return !is_parent_row(b);
  if (is_parent_row(b)) return false;
  if (rank_of(a, smart) != rank_of(b, smart)) return rank_of(a, smart) < rank_of(b, smart);
  std::deque<std::string> lowered;
  return compare_names(sort_name_of(a.name, lowered), sort_name_of(b.name, lowered)) < 0;
}

// Sorts the rows in place, stable, with the keys of the two orders.
void sort_rows(std::vector<FileEntry>& rows, bool smart) {
  std::deque<std::string> lowered;  // copies of the names that are not ASCII alone
  std::vector<SortName> lower(rows.size());
  std::vector<PackedKey> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FileEntry& row = rows[i];
    const SortName name = sort_name_of(row.name, lowered);
    lower[i] = name;
    char lead[8];
    const std::size_t lead_size = std::min<std::size_t>(name.size, sizeof lead);
    for (std::size_t b = 0; b < lead_size; ++b) {
      lead[b] = static_cast<char>(folded(name.data[b], name.fold_ascii));
    }
    keys[i] = PackedKey{leading_bytes(std::string_view(lead, lead_size)),
                        is_parent_row(row) ? 0u : 1u + rank_of(row, smart),
                        static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&lower](const PackedKey& a, const PackedKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.rank == 0) return a.row < b.row;
    if (a.lead != b.lead) return a.lead < b.lead;
    const int c = compare_names(lower[a.row], lower[b.row]);
    if (c != 0) return c < 0;
    return a.row < b.row;
  });
  std::vector<SortName>().swap(lower);
  std::deque<std::string>().swap(lowered);
  // Moves each row to its place by following the permutation's cycles, so no second list of rows
  // is ever held.
  std::vector<std::uint32_t> source(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) source[i] = keys[i].row;
  std::vector<PackedKey>().swap(keys);
  for (std::size_t start = 0; start < source.size(); ++start) {
    if (source[start] == start) continue;
    FileEntry held = std::move(rows[start]);
    std::size_t at = start;
    while (source[at] != start) {
      const std::size_t from = source[at];
      rows[at] = std::move(rows[from]);
      source[at] = static_cast<std::uint32_t>(at);
      at = from;
    }
    rows[at] = std::move(held);
    source[at] = static_cast<std::uint32_t>(at);
  }
}

}  // namespace

ViewMode next_view_mode(ViewMode mode) {
  switch (mode) {
    case ViewMode::All:
      return ViewMode::SmartGroup;
    case ViewMode::SmartGroup:
      return ViewMode::RomsAndSaves;
    case ViewMode::RomsAndSaves:
      return ViewMode::All;
  }
  return ViewMode::All;
}

std::string_view view_mode_label(ViewMode mode, bool english) {
  switch (mode) {
    case ViewMode::All:
      return english ? "VIEW: ALL" : "XEM: TẤT CẢ";
    case ViewMode::SmartGroup:
      return english ? "VIEW: SMART GROUP" : "XEM: PHÂN LOẠI";
    case ViewMode::RomsAndSaves:
      return english ? "VIEW: ROMS + SAVES" : "XEM: ROM & SAVE";
  }
  return "";
}

bool is_parent_row(const FileEntry& entry) {
  return entry.name == "..";
}

bool smart_group_order(const FileEntry& a, const FileEntry& b) {
  return rows_less(a, b, true);
}

bool folders_first_order(const FileEntry& a, const FileEntry& b) {
  return rows_less(a, b, false);
}

std::vector<FileEntry> list_directory(const std::filesystem::path& folder, ViewMode mode,
                                      const std::vector<FavoriteItem>& favorites,
                                      const std::filesystem::path& card) {
  if (same_path(folder, std::filesystem::path(kFavoritesHubPath))) return list_hub(favorites, card);

  std::vector<FileEntry> rows;
  if (folder.native() != "/") {
    if (auto parent = parent_of(folder)) rows.push_back(folder_parent_row(std::move(*parent)));
  }

  // An empty path names no folder (DirHandle would read it as the working folder).
  Result<DirHandle> dir = make_error("no folder", ENOENT);
  if (!folder.empty()) dir = DirHandle::open(folder);
  if (dir) {
    // The visible names first, in one text, so the rows can be made in a list of the right size
    // (a growing list of rows would briefly hold three times their room). Each name ends in a NUL
    // byte, for fstatat.
    std::string names;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // (start, length) in `names`
    while (const std::optional<DirEntryRef> item = dir->next()) {
      const std::string_view name = item->name;
      // Dot-files are hidden.
      if (name.empty() || name.front() == '.') continue;
      spans.emplace_back(static_cast<std::uint32_t>(names.size()),
                         static_cast<std::uint32_t>(name.size()));
      names += name;
      names += '\0';
    }
    rows.reserve(rows.size() + spans.size() + 1);  // room for the hub row too
    // Every row shares the folder's text; each is read relative to the open folder, so no path is
    // walked again for every item.
    auto origin = std::make_shared<RowOrigin>();
    origin->path = folder.native();
    const bool in_roms_path = lossy_utf8(folder.native()).find("Roms") != std::string::npos;
    const std::shared_ptr<const RowOrigin> shared_origin = std::move(origin);
    std::string path_text;
    for (const auto& [start, length] : spans) {
      const std::string_view name(names.data() + start, length);
      auto entry = FileEntry::from_folder_item(shared_origin, dir->fd(), name, in_roms_path);
      if (!entry || entry->name.starts_with('.')) continue;
      if (!favorites.empty()) {
        join_path_text(path_text, folder.native(), name);
        entry->is_favorite = is_favorite_path(path_text, favorites);
      }
      if (!kept_in_mode(*entry, mode)) continue;
      rows.push_back(std::move(*entry));
    }
  }
  sort_rows(rows, mode == ViewMode::SmartGroup);
  if (same_path(folder, card) || same_path(folder, std::filesystem::path("."))) {
    std::size_t at = !rows.empty() && is_parent_row(rows.front()) ? 1 : 0;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), hub_row(favorites.size()));
  }
  return rows;
}

}  // namespace lumo
