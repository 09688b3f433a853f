/*
 * Turns file system items into the explorer's rows. A lower-cased extension picks a FileKind,
 * which indexes a style table holding the row's tag, label and sort group. from_path stats a full
 * path and from_folder_item stats a name relative to an open folder; both fill kind, size and age
 * through take_metadata and, for ROM kinds, check for a sibling .sav file. A row's path lives in a
 * RowOrigin that every valid-UTF-8 row of one folder shares, and the setters copy it before
 * changing it so the other rows are unaffected. Text previews are read lazily on first display and
 * cached.
 */
#include "model/file_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "file_read.h"
#include "model/path_rules.h"
#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

// kind_style indexes this table by the FileKind value, so the entries follow that enum's order.
// The last number is the group the smart-group order ranks rows by: audio and video share group 9,
// and text (10) sorts before zip archives (11).
constexpr std::array<KindStyle, 15> kKindStyles = {{
    {"★ HUB", "★ QUICK ACCESS & FAVORITES HUB", 0xFFF59E0B, 0},
    {"DIR", "FOLDER DIRECTORY", 0xFFF59E0B, 0},
    {"GBA", "GAME BOY ADVANCE ROM", 0xFF10B981, 1},
    {"SFC", "SUPER NINTENDO ROM", 0xFF059669, 2},
    {"NES", "NINTENDO NES ROM", 0xFF047857, 3},
    {"PS1", "PLAYSTATION DISC IMAGE", 0xFF06B6D4, 4},
    {"GEN", "SEGA GENESIS ROM", 0xFF0284C7, 5},
    {"ROM", "RETRO GAME ROM", 0xFF10B981, 6},
    {"SAV", "GAME SAVE DATA", 0xFF8B5CF6, 7},
    {"IMG", "IMAGE PICTURE", 0xFFEC4899, 8},
    {"AUD", "LOSSLESS / AUDIO FILE", 0xFF38BDF8, 9},
    {"VID", "VIDEO RECORDING", 0xFFEF4444, 9},
    {"ZIP", "ZIP ARCHIVE BUNDLE", 0xFFF97316, 11},
    {"DOC", "TEXT / CONFIGURATION", 0xFF3B82F6, 10},
    {"FILE", "SYSTEM FILE", 0xFF64748B, 12},
}};

struct ExtensionKind {
  std::string_view extension;
  FileKind kind;
};

// Extensions with a fixed kind wherever the file lies.
constexpr std::array<ExtensionKind, 40> kExtensionKinds = {{
    {"gba", FileKind::GbaRom},
    {"sfc", FileKind::SnesRom},
    {"smc", FileKind::SnesRom},
    {"nes", FileKind::NesRom},
    {"fds", FileKind::NesRom},
    {"iso", FileKind::PlayStationImage},
    {"chd", FileKind::PlayStationImage},
    {"cue", FileKind::PlayStationImage},
    {"pbp", FileKind::PlayStationImage},
    {"gen", FileKind::GenesisRom},
    {"smd", FileKind::GenesisRom},
    {"bin", FileKind::GenesisRom},
    {"sav", FileKind::SaveData},
    {"srm", FileKind::SaveData},
    {"state", FileKind::SaveData},
    {"state1", FileKind::SaveData},
    {"state2", FileKind::SaveData},
    {"png", FileKind::Image},
    {"jpg", FileKind::Image},
    {"bmp", FileKind::Image},
    {"jpeg", FileKind::Image},
    {"webp", FileKind::Image},
    {"mp3", FileKind::Audio},
    {"wav", FileKind::Audio},
    {"ogg", FileKind::Audio},
    {"m4a", FileKind::Audio},
    {"aac", FileKind::Audio},
    {"flac", FileKind::Audio},
    {"mp4", FileKind::Video},
    {"mkv", FileKind::Video},
    {"avi", FileKind::Video},
    {"mov", FileKind::Video},
    {"webm", FileKind::Video},
    {"7z", FileKind::Archive},
    {"gz", FileKind::Archive},
    {"rar", FileKind::Archive},
    {"tar", FileKind::Archive},
    {"txt", FileKind::Text},
    {"cfg", FileKind::Text},
    {"ini", FileKind::Text},
}};

// Checked after kExtensionKinds; these also classify as Text wherever the file lies.
constexpr std::array<std::string_view, 7> kMoreTextExtensions = {"log",  "xml", "yml", "json",
                                                                 "yaml", "sh",  "md"};

// ROM extensions that count only inside a "Roms" path; zip is an archive elsewhere.
constexpr std::array<std::string_view, 6> kRomsPathExtensions = {"gb",  "gbc", "z64",
                                                                 "n64", "nds", "zip"};

}  // namespace

const KindStyle& kind_style(FileKind kind) {
  // A value past the table's end falls back to the entry of FileKind::Other instead of reading out
  // of range.
  auto index = static_cast<std::size_t>(kind);
  if (index >= kKindStyles.size()) index = static_cast<std::size_t>(FileKind::Other);
  return kKindStyles[index];
}

// Only ROM kinds have a system label. Callers use its presence to decide whether to look for a
// save file and whether a row stays in the ROMs and saves view.
std::optional<std::string_view> system_label_of(FileKind kind) {
  switch (kind) {
    case FileKind::GbaRom:
      return "Game Boy Advance";
    case FileKind::SnesRom:
      return "Super Nintendo";
    case FileKind::NesRom:
      return "Nintendo NES";
    case FileKind::PlayStationImage:
      return "PlayStation / CD";
    case FileKind::GenesisRom:
      return "Sega Genesis / MD";
    case FileKind::RetroRom:
      return "Retro ROM";
    default:
      return std::nullopt;
  }
}

// E.g. "Pokemon.GBA" gives "gba" and "a.tar.gz" gives "gz". ".bashrc", "README" and "name." give
// an empty extension, as does an extension that is not valid UTF-8, so such items classify as
// Other.
std::string extension_of_name(std::string_view name) {
  if (name == "..") return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  // An extension already in ASCII lower case needs no Unicode lower-casing, so the common case
  // costs one copy.
  bool ascii_lower = true;
  for (char c : ext) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) {
      ascii_lower = false;
      break;
    }
  }
  if (ascii_lower) return std::string(ext);
  return to_lower_full(ext);
}

// The fixed table wins over the Roms rule. "x.bin" is a Genesis ROM anywhere; "x.zip" is RetroRom
// only when the path text contains "Roms" (case-sensitive) and an Archive elsewhere; "x.gb"
// outside a Roms path is Other.
FileKind classify_file(std::string_view extension, std::string_view path_text) {
  for (const auto& entry : kExtensionKinds) {
    if (entry.extension == extension) return entry.kind;
  }
  for (auto text_ext : kMoreTextExtensions) {
    if (text_ext == extension) return FileKind::Text;
  }
  for (auto roms_ext : kRomsPathExtensions) {
    if (roms_ext != extension) continue;
    if (path_text.find("Roms") != std::string_view::npos) return FileKind::RetroRom;
    return extension == "zip" ? FileKind::Archive : FileKind::Other;
  }
  return FileKind::Other;
}

// E.g. "/sd/Roms/GBA/pkmn.gba" becomes "/sd/Roms/GBA/pkmn.sav" and ".hidden" becomes
// ".hidden.sav"; when final_name finds no name, ".sav" is appended to the whole text.
std::filesystem::path with_save_extension(const std::filesystem::path& path) {
  std::string text = path.native();
  // Only the last component changes; a trailing "/" or "/." is dropped like the name rule does.
  std::optional<std::string_view> name = final_name(text);
  if (!name) return std::filesystem::path(text + ".sav");
  // final_name returns a view into `text`, so the pointer difference is the name's offset.
  std::size_t name_start = static_cast<std::size_t>(name->data() - text.data());
  std::string stem(*name);
  std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot != 0) stem.resize(dot);
  return std::filesystem::path(text.substr(0, name_start) + stem + ".sav");
}

// Keeps at most kPreviewLines lines, drops a CR before each line break and joins the lines with
// "\n" without a final one: "a\r\nb\n" gives "a\nb". Empty text gives an empty preview; invalid
// UTF-8 gives none.
std::optional<std::string> preview_of_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string out;
  std::size_t pos = 0;
  std::size_t lines = 0;
  while (pos < text.size() && lines < kPreviewLines) {
    std::size_t end = text.find('\n', pos);
    // next skips past the newline, so a final newline ends the loop without adding an empty line.
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lines > 0) out += '\n';
    out.append(line);
    ++lines;
    pos = next;
  }
  return out;
}

namespace {

// Sentinel for an unknown time; age_seconds otherwise returns -1 or more, so it cannot collide.
constexpr std::int64_t kModifiedUnknown = std::numeric_limits<std::int64_t>::min();

// Whole seconds (truncated) from `modified` to `now`; -1 when `modified` is later than `now`.
std::int64_t age_seconds(std::optional<std::chrono::system_clock::time_point> modified,
                         std::chrono::system_clock::time_point now) {
  if (!modified) return kModifiedUnknown;
  if (*modified > now) return -1;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *modified).count();
}

// Units are truncated: 59 gives "Just now", 5400 gives "1h ago" and 90000 gives "1d ago".
std::string age_text(std::int64_t seconds) {
  if (seconds == kModifiedUnknown) return "Unknown";
  if (seconds < 0) return "Recent";
  if (seconds < 60) return "Just now";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h ago";
  return std::to_string(seconds / 86400) + "d ago";
}

}  // namespace

// Reuses out's buffer across calls in a listing loop. "/" and "a" give "/a", and an empty folder
// gives just the name.
void join_path_text(std::string& out, std::string_view folder, std::string_view name) {
  out.assign(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
}

std::string age_label(std::optional<std::chrono::system_clock::time_point> modified,
                      std::chrono::system_clock::time_point now) {
  return age_text(age_seconds(modified, now));
}

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  char text[64];
  // printf rounds the exact binary value to nearest, ties to even.
  if (bytes == 0) return "-";
  // 1023 gives "1023 B". 1536 is 1.5 KiB and rounds to even, giving "2 KB". 1048575 is just under
  // 1 MiB and prints "1024 KB".
  if (bytes < kKiB) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < kMiB) {
    std::snprintf(text, sizeof text, "%.0f KB",
                  static_cast<double>(bytes) / static_cast<double>(kKiB));
  } else if (bytes < kGiB) {
    std::snprintf(text, sizeof text, "%.1f MB",
                  static_cast<double>(bytes) / static_cast<double>(kMiB));
  } else {
    std::snprintf(text, sizeof text, "%.1f GB",
                  static_cast<double>(bytes) / static_cast<double>(kGiB));
  }
  return text;
}

// A row without an origin has an empty path. A whole-path origin is the row's own path; otherwise
// the shared folder text is joined with the row's name.
std::filesystem::path FileEntry::path() const {
  if (!origin_) return {};
  if (origin_->whole_path) return std::filesystem::path(origin_->path);
  std::string text;
  join_path_text(text, origin_->path, name);
  return std::filesystem::path(std::move(text));
}

void FileEntry::set_path(std::filesystem::path path) {
  // The origin may be shared by every row of a folder, so a fresh copy is changed and swapped in;
  // the copy keeps any fixed texts already set.
  auto origin = std::make_shared<RowOrigin>();
  if (origin_) *origin = *origin_;
  origin->path = std::move(path).native();
  origin->whole_path = true;
  origin_ = std::move(origin);
}

std::string FileEntry::size_label() const {
  if (origin_ && origin_->fixed_texts) return origin_->size_text;
  return format_size(size);
}

std::string FileEntry::age_label() const {
  if (origin_ && origin_->fixed_texts) return origin_->age_text;
  return age_text(age_seconds_);
}

void FileEntry::set_fixed_texts(std::string size_label, std::string age_label) {
  // Uses the same copy-before-change as set_path, so the folder's other rows keep their computed
  // labels.
  auto origin = std::make_shared<RowOrigin>();
  if (origin_) *origin = *origin_;
  origin->fixed_texts = true;
  origin->size_text = std::move(size_label);
  origin->age_text = std::move(age_label);
  origin_ = std::move(origin);
}

std::string FileEntry::extension() const {
  // Synthetic rows have no extension. Whole-path rows take it from the raw last name of the path,
  // since their shown name may be a favorite's name or a lossy copy.
  if (!origin_ || origin_->fixed_texts) return {};
  if (!origin_->whole_path) return extension_of_name(name);
  const std::optional<std::string_view> raw_name = final_name(origin_->path);
  return raw_name ? extension_of_name(*raw_name) : std::string();
}

std::optional<std::string_view> FileEntry::system_label() const {
  // Synthetic rows have no system label, not even a placeholder favorite whose kind is RetroRom.
  if (origin_ && origin_->fixed_texts) return std::nullopt;
  return system_label_of(kind);
}

const std::optional<std::string>& FileEntry::shown_preview() const {
  static const std::optional<std::string> kNone;
  // The file is read once, on first display, though the method is const. A file that is unreadable
  // or has grown past kPreviewLimitBytes leaves no preview, and kNone is returned.
  if (preview_pending_) {
    preview_pending_ = false;
    if (auto text = read_whole_file(path()); text && text->size() <= kPreviewLimitBytes)
      preview_ = std::make_shared<const std::optional<std::string>>(preview_of_text(*text));
  }
  return preview_ ? *preview_ : kNone;
}

void FileEntry::set_preview(std::optional<std::string> preview) {
  // Clearing the pending flag means a set preview is never replaced by a later file read.
  preview_pending_ = false;
  preview_ = std::make_shared<const std::optional<std::string>>(std::move(preview));
}

// Everything the metadata and the name give: kind, size, age. The save file is looked for by the
// caller, which knows where the item lies.
void FileEntry::take_metadata(const struct stat& info, std::string_view raw_name,
                              bool in_roms_path) {
  is_dir = S_ISDIR(info.st_mode);
  size = is_dir ? 0 : static_cast<std::uint64_t>(info.st_size);
  if (is_dir) {
    kind = FileKind::Folder;
  } else {
    // classify_file looks in the path text only for "Roms".
    kind = classify_file(extension_of_name(raw_name), in_roms_path ? "Roms" : "");
    // Only text files small enough by their stat size are marked for a lazy preview.
    preview_pending_ = kind == FileKind::Text && size <= kPreviewLimitBytes;
  }
  using namespace std::chrono;
  // Nanoseconds are kept up to the clock's resolution. The age is taken against the time of
  // listing, so labels do not advance while a listing is shown.
  const auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
  age_seconds_ = age_seconds(modified, system_clock::now());
  // The group comes from the style table and is what the smart-group sort ranks by.
  group = kind_style(kind).group;
}

std::optional<FileEntry> FileEntry::from_path(std::filesystem::path path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a folder becomes a folder row; a path that cannot be
  // stated gives no row.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::optional<std::string_view> raw_name = final_name(path.native());
  if (!raw_name) return std::nullopt;

  FileEntry entry;
  // The raw last name drives the extension and kind; the lossy copy is only for display.
  entry.name = lossy_utf8(*raw_name);
  entry.take_metadata(info, *raw_name, lossy_utf8(path.native()).find("Roms") != std::string::npos);
  if (system_label_of(entry.kind)) {
    struct stat save_info {};
    entry.has_save = ::stat(with_save_extension(path).c_str(), &save_info) == 0;
  }
  auto origin = std::make_shared<RowOrigin>();
  origin->path = std::move(path).native();
  origin->whole_path = true;
  entry.origin_ = std::move(origin);
  return entry;
}

std::optional<FileEntry> FileEntry::from_folder_item(const std::shared_ptr<const RowOrigin>& folder,
                                                     int folder_fd, std::string_view raw_name,
                                                     bool in_roms_path) {
  struct stat info {};
  // raw_name's data is passed as a C string, so its bytes must be followed by a NUL in memory, as
  // the listing's name buffer provides; flag 0 follows symbolic links.
  if (::fstatat(folder_fd, raw_name.data(), &info, 0) != 0) return std::nullopt;

  FileEntry entry;
  const bool utf8 = is_valid_utf8(raw_name);
  entry.name = utf8 ? std::string(raw_name) : lossy_utf8(raw_name);
  // The Roms check also looks at the item's own name, so a ROM-path extension counts when the name
  // itself contains "Roms".
  entry.take_metadata(info, raw_name, in_roms_path || entry.name.find("Roms") != std::string::npos);
  if (system_label_of(entry.kind)) {
    // The save file's name: the extension replaced by "sav" (a ROM's name always has one).
    const std::size_t dot = raw_name.rfind('.');
    std::string save_name(raw_name.substr(0, dot));
    save_name += ".sav";
    struct stat save_info {};
    // The save file is looked up relative to the open folder, like the item itself.
    entry.has_save = ::fstatat(folder_fd, save_name.c_str(), &save_info, 0) == 0;
  }
  if (utf8) {
    // A valid UTF-8 name equals the file's name, so the row only points at the shared folder
    // origin and path() joins the two.
    entry.origin_ = folder;
  } else {
    // The shown name differs from the file's: this row keeps its own whole path.
    auto origin = std::make_shared<RowOrigin>();
    // The raw bytes are joined here so path() returns the real file, not the lossy shown name.
    join_path_text(origin->path, folder->path, raw_name);
    origin->whole_path = true;
    entry.origin_ = std::move(origin);
  }
  return entry;
}

}  // namespace lumo
