/*
 * Confines a client's path text to a base folder by splitting it into checked components and
 * joining them onto that base. It also formats listing details: HTML escaping, sizes in binary
 * units, free space from statvfs, an emoji per extension, and the listing comparison. safe_join
 * refuses exactly what path_components refuses.
 */
#include "path_helpers.h"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdio>

#include "unicode_case.h"

namespace lumo {

std::optional<std::vector<std::string>> path_components(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  // After leading slashes and then leading backslashes are dropped, "/\/x" becomes "/x", which
  // still starts at the root and is refused.
  if (!text.empty() && text.front() == '/') return std::nullopt;  // still starts at the root
  std::vector<std::string> parts;
  while (!text.empty()) {
    auto slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
    // Empty parts come from repeated or trailing slashes, so "a//b/./" gives a and b; backslashes
    // inside a component stay as they are.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view text) {
  auto parts = path_components(text);
  if (!parts) return std::nullopt;
  std::filesystem::path result = base;
  for (const std::string& part : *parts) result /= part;
  return result;
}

std::string html_escape(std::string_view text) {
  std::string out;
  // The input size is a lower bound, since escaping only lengthens the text.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

// One decimal, the exact binary value rounded to nearest with ties to the even digit.
std::string one_decimal(double value) {
  double scaled = value * 10.0;             // exact for the values used here (below 2^53 / 10)
  double rounded = std::nearbyint(scaled);  // default rounding mode: half to even
  char buf[64];
  // For example, 1.25 scales to 12.5, rounds to the even 12 and prints as "1.2".
  std::snprintf(buf, sizeof buf, "%.1f", rounded / 10.0);
  return buf;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes < kKiB) return std::to_string(bytes) + " B";
  // A unit is chosen only below the next one, so 1048575 bytes stays in KB: 1023.999... scales to
  // 10239.99..., rounds to 10240 and prints "1024.0 KB".
  if (bytes < kMiB) return one_decimal(static_cast<double>(bytes) / kKiB) + " KB";
  if (bytes < kGiB) return one_decimal(static_cast<double>(bytes) / kMiB) + " MB";
  return one_decimal(static_cast<double>(bytes) / kGiB) + " GB";
}

std::uint64_t available_space(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos) return 0;
  struct statvfs info {};
  if (::statvfs(text.c_str(), &info) != 0) return 0;
  // f_bavail counts the blocks free to unprivileged users in units of f_frsize; the 64-bit casts
  // keep the product from overflowing narrower field types.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string file_icon(std::string_view extension, bool is_dir) {
  if (is_dir) return "\U0001F4C1";
  // Lower-casing first makes "GBA" and "gba" match the same list.
  std::string ext = to_lower_full(extension);
  auto any = [&](std::initializer_list<std::string_view> list) {
    for (auto e : list) {
      if (ext == e) return true;
    }
    return false;
  };
  if (any({"gba", "nes", "sfc", "smc", "bin", "iso", "chd", "pbp", "md", "n64", "nds"})) {
    return "\U0001F3AE";
  }
  if (any({"mp3", "flac", "wav", "ogg", "m4a"})) return "\U0001F3B5";
  if (any({"mp4", "mkv", "avi"})) return "\U0001F3AC";
  if (any({"png", "jpg", "jpeg", "bmp", "webp"})) return "\U0001F5BC\uFE0F";
  if (any({"zip", "7z", "tar", "gz"})) return "\U0001F4E6";
  if (any({"txt", "json", "xml", "cfg", "log"})) return "\U0001F4C4";
  return "\U0001F4BE";
}

bool listing_order(const FileListItem& a, const FileListItem& b) {
  // When exactly one of the two is a folder, the folder sorts first.
  if (a.is_dir != b.is_dir) return a.is_dir;
  return to_lower_full(a.name) < to_lower_full(b.name);  // byte order of the UTF-8 texts
}

}  // namespace lumo
