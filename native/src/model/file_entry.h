// One row of the explorer's file list, whose shown texts are worked out when the row is shown, and
// the per-kind badge, label, colour and sort group.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "draw/palette.h"

namespace lumo {

enum class FileKind : std::uint8_t {
  FavoritesHub = 0,
  Folder = 1,
  GbaRom = 2,
  SnesRom = 3,
  NesRom = 4,
  PlayStationImage = 5,
  GenesisRom = 6,
  RetroRom = 7,
  SaveData = 8,
  Image = 9,
  Audio = 10,
  Video = 11,
  Archive = 12,
  Text = 13,
  Other = 14,
};

struct KindStyle {
  std::string_view badge;
  std::string_view detail_label;
  Colour colour;
  std::uint8_t group;
};

const KindStyle& kind_style(FileKind kind);

// The console name of the ROM kinds; absent for every other kind.
std::optional<std::string_view> system_label_of(FileKind kind);

// Largest text file whose first lines are kept as a preview.
inline constexpr std::uint64_t kPreviewLimitBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kPreviewLines = 8;

// What the rows of one listing share: their folder, which each row's name is joined to. A row made
// on its own (a favorite, a synthetic row, an item whose name is not UTF-8) has one of its own
// holding its whole path, and a synthetic row also its fixed size and age texts.
struct RowOrigin {
  std::string path;  // the folder of the listing, or the row's whole path when `whole_path`
  bool whole_path = false;
  bool fixed_texts = false;  // synthetic rows: the texts below instead of worked-out ones
  std::string size_text;
  std::string age_text;
};

// One row. It keeps only what cannot be worked out again: the shown texts (size and age texts,
// extension, system label, preview) are made from these fields when the row is shown, so a folder
// of many thousand items costs little more than its names.
class FileEntry {
 public:
  // UTF-8 (invalid bytes replaced). A listed row's path is its folder joined with this name: rename
  // only rows with a path of their own (from_path, set_path).
  std::string name;
  std::uint64_t size = 0;
  bool is_dir = false;
  bool is_marked = false;
  bool is_favorite = false;
  bool has_save = false;
  std::uint8_t group = 0;
  FileKind kind = FileKind::Other;

  // Exactly the path the row was made from, file-system bytes: a listed row's folder joined with
  // its name.
  std::filesystem::path path() const;
  // A row of its own naming `path` (keeps fixed texts).
  void set_path(std::filesystem::path path);

  // format_size of `size`, or the fixed text of a synthetic row.
  std::string size_label() const;
  // The age of the item when it was listed ("Unknown", "Recent", "Just now", "{}m ago", ...), or
  // the fixed text of a synthetic row.
  std::string age_label() const;
  // Marks the row synthetic, with these texts shown for its size and age.
  void set_fixed_texts(std::string size_label, std::string age_label);
  // The lower-case extension of the item's file name; empty for synthetic rows.
  std::string extension() const;
  // The console name of a ROM row; absent for synthetic rows.
  std::optional<std::string_view> system_label() const;

  // The first lines of a text file, read from the file on the first call for a listed text file
  // and kept (copies made before that call read on their own).
  const std::optional<std::string>& shown_preview() const;
  // For rows made by hand: the preview shown, read from no file.
  void set_preview(std::optional<std::string> preview);

  // Absent when the item's metadata cannot be read (following links) or the path has no final
  // file name ("/", a path ending in "..").
  static std::optional<FileEntry> from_path(std::filesystem::path path);
  // The item `raw_name` (NUL-terminated) of the folder `folder` has open as `folder_fd`: its
  // metadata read relative to that descriptor, its save file looked for beside it. `in_roms_path`
  // tells whether the folder's path holds "Roms". Absent when the metadata cannot be read.
  static std::optional<FileEntry> from_folder_item(const std::shared_ptr<const RowOrigin>& folder,
                                                   int folder_fd, std::string_view raw_name,
                                                   bool in_roms_path);

 private:
  void take_metadata(const struct stat& info, std::string_view raw_name, bool in_roms_path);

  std::shared_ptr<const RowOrigin> origin_;
  mutable std::shared_ptr<const std::optional<std::string>> preview_;
  // Whole seconds from the modification to when the row was made; negative: modified later than
  // that; the lowest value: not known.
  std::int64_t age_seconds_ = std::numeric_limits<std::int64_t>::min();
  mutable bool preview_pending_ = false;  // a text file within kPreviewLimitBytes, not read yet
};

// The extension rule of the list: text after the last "." of the name, none for names without a
// dot, names whose only dot is the first character, and "..". Lower-cased; "" when not UTF-8.
std::string extension_of_name(std::string_view name);

// Kind of a file (not a folder) from its lower-case extension and its path text.
FileKind classify_file(std::string_view extension, std::string_view path_text);

// Sets `out` to the text of `folder` joined with `name`, as std::filesystem's operator/ joins them.
void join_path_text(std::string& out, std::string_view folder, std::string_view name);

// The same path with the name's extension replaced by "sav" (".sav" appended when it has none).
std::filesystem::path with_save_extension(const std::filesystem::path& path);

// Up to the first 8 lines of UTF-8 text joined with "\n" (one "\r" dropped from each line end);
// absent when the text is not valid UTF-8.
std::optional<std::string> preview_of_text(std::string_view text);

// "Unknown", "Recent", "Just now", "{}m ago", "{}h ago" or "{}d ago".
std::string age_label(std::optional<std::chrono::system_clock::time_point> modified,
                      std::chrono::system_clock::time_point now);

// "-", "{} B", "{:.0} KB", "{:.1} MB", "{:.1} GB" (1024-based, halves to even).
std::string format_size(std::uint64_t bytes);

}  // namespace lumo
