#include "model/file_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "file_read.h"
#include "model/path_rules.h"
#include "unicode_case.h"
#include "utf8_text.h"

namespace lumo {
namespace {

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

constexpr std::array<std::string_view, 7> kMoreTextExtensions = {"log",  "xml", "yml", "json",
                                                                 "yaml", "sh",  "md"};

// ROM extensions that count only inside a "Roms" path; zip is an archive elsewhere.
constexpr std::array<std::string_view, 6> kRomsPathExtensions = {"gb",  "gbc", "z64",
                                                                 "n64", "nds", "zip"};

}  // namespace

const KindStyle& kind_style(FileKind kind) {
  auto index = static_cast<std::size_t>(kind);
  if (index >= kKindStyles.size()) index = static_cast<std::size_t>(FileKind::Other);
  return kKindStyles[index];
}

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

std::string extension_of_name(std::string_view name) {
  if (name == "..") return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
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

std::filesystem::path with_save_extension(const std::filesystem::path& path) {
  std::string text = path.native();
  // Only the last component changes; a trailing "/" or "/." is dropped like the name rule does.
  std::optional<std::string_view> name = final_name(text);
  if (!name) return std::filesystem::path(text + ".sav");
  std::size_t name_start = static_cast<std::size_t>(name->data() - text.data());
  std::string stem(*name);
  std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot != 0) stem.resize(dot);
  return std::filesystem::path(text.substr(0, name_start) + stem + ".sav");
}

std::optional<std::string> preview_of_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string out;
  std::size_t pos = 0;
  std::size_t lines = 0;
  while (pos < text.size() && lines < kPreviewLines) {
    std::size_t end = text.find('\n', pos);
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

std::string age_label(std::optional<std::chrono::system_clock::time_point> modified,
                      std::chrono::system_clock::time_point now) {
  if (!modified) return "Unknown";
  if (*modified > now) return "Recent";
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *modified).count();
  if (seconds < 60) return "Just now";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h ago";
  return std::to_string(seconds / 86400) + "d ago";
}

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  char text[64];
  // printf rounds the exact binary value to nearest, ties to even.
  if (bytes == 0) return "-";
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

const std::optional<std::string>& FileEntry::shown_preview() const {
  if (preview_pending) {
    preview_pending = false;
    if (auto text = read_whole_file(path); text && text->size() <= kPreviewLimitBytes)
      preview = preview_of_text(*text);
  }
  return preview;
}

std::optional<FileEntry> FileEntry::from_path(std::filesystem::path path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::optional<std::string_view> raw_name = final_name(path.native());
  if (!raw_name) return std::nullopt;

  FileEntry entry;
  entry.name = lossy_utf8(*raw_name);
  entry.extension = extension_of_name(*raw_name);
  entry.is_dir = S_ISDIR(info.st_mode);
  entry.size = entry.is_dir ? 0 : static_cast<std::uint64_t>(info.st_size);

  if (entry.is_dir) {
    entry.kind = FileKind::Folder;
  } else {
    entry.kind = classify_file(entry.extension, lossy_utf8(path.native()));
    entry.system_label = system_label_of(entry.kind);
    if (entry.system_label) {
      struct stat save_info {};
      entry.has_save = ::stat(with_save_extension(path).c_str(), &save_info) == 0;
    }
    entry.preview_pending = entry.kind == FileKind::Text && entry.size <= kPreviewLimitBytes;
  }

  using namespace std::chrono;
  auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
  entry.age_label = lumo::age_label(modified, system_clock::now());
  entry.size_label = format_size(entry.size);
  entry.group = kind_style(entry.kind).group;
  entry.path = std::move(path);
  return entry;
}

}  // namespace lumo
