// One row of the explorer's file list, with the texts the screen shows for it worked out when the
// folder is listed (a text file's preview only when it is first shown), and the per-kind badge,
// label, colour and sort group.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// A row's path kept as its bytes alone: a std::filesystem::path also holds every component as a
// path of its own, several times the room of the text, and a big folder has many thousand rows.
// Converts to and from std::filesystem::path wherever one is wanted.
class EntryPath {
 public:
  EntryPath() = default;
  EntryPath(const std::filesystem::path& path) : text_(path.native()) {}           // NOLINT: a path
  EntryPath(std::filesystem::path&& path) : text_(std::move(path).native()) {}     // NOLINT
  EntryPath(const char* text) : text_(text) {}                                     // NOLINT
  EntryPath(std::string text) : text_(std::move(text)) {}                          // NOLINT
  operator std::filesystem::path() const { return std::filesystem::path(text_); }  // NOLINT

  const std::string& native() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::string string() const { return text_; }
  std::filesystem::path fs() const { return std::filesystem::path(text_); }
  std::filesystem::path filename() const { return fs().filename(); }
  std::filesystem::path stem() const { return fs().stem(); }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const EntryPath& a, const EntryPath& b) { return a.text_ == b.text_; }
  friend bool operator==(const EntryPath& a, const std::filesystem::path& b) { return a.fs() == b; }
  friend std::filesystem::path operator/(const EntryPath& a, const std::filesystem::path& b) {
    return a.fs() / b;
  }

 private:
  std::string text_;
};

struct FileEntry {
  std::string name;  // UTF-8 (invalid bytes replaced)
  EntryPath path;    // exactly as given, file-system bytes
  std::string size_label;
  std::string extension;  // lower-cased, no dot
  std::string age_label;
  // The first lines of a text file. A listing reads no file: shown_preview() reads them when the
  // row is first shown. An entry made by hand may set them directly.
  mutable std::optional<std::string> preview;
  std::uint64_t size = 0;
  std::optional<std::string_view> system_label;
  bool is_dir = false;
  bool is_marked = false;
  bool is_favorite = false;
  bool has_save = false;
  std::uint8_t group = 0;
  FileKind kind = FileKind::Other;
  mutable bool preview_pending = false;  // a text file within kPreviewLimitBytes, not read yet

  // The preview, read from the file on the first call for a listed text file.
  const std::optional<std::string>& shown_preview() const;

  // Absent when the item's metadata cannot be read (following links) or the path has no final
  // file name ("/", a path ending in "..").
  static std::optional<FileEntry> from_path(std::filesystem::path path);
};

// The extension rule of the list: text after the last "." of the name, none for names without a
// dot, names whose only dot is the first character, and "..". Lower-cased; "" when not UTF-8.
std::string extension_of_name(std::string_view name);

// Kind of a file (not a folder) from its lower-case extension and its path text.
FileKind classify_file(std::string_view extension, std::string_view path_text);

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
