/*
 * Builds the links handed to phones. An entry's path is cut down to the part below the card root,
 * or failing that below the working folder, by comparing whole path components. That relative path
 * is then URL-encoded into the portal's share query on port 8866.
 */
#include "model/share_link.h"

#include <system_error>
#include <vector>

#include "url_codec.h"
#include "utf8_text.h"

namespace lumo {
namespace fs = std::filesystem;

namespace {

// The components that name something: empty ones (a trailing "/") and "." do not.
std::vector<fs::path> components_of(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path)
    if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

std::optional<std::string> remainder_below(const fs::path& path, const fs::path& prefix) {
  const std::vector<fs::path> whole = components_of(path);
  const std::vector<fs::path> head = components_of(prefix);
  // A prefix with no naming components, such as "" or ".", matches nothing. Example:
  // "/mnt/SDCARD/Roms/a.gba" below "/mnt/SDCARD" compares "/", "mnt" and "SDCARD" and leaves
  // "Roms/a.gba"; a path equal to the prefix leaves "".
  if (head.empty() || head.size() > whole.size()) return std::nullopt;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (whole[i] != head[i]) return std::nullopt;
  std::string rest;
  for (std::size_t i = head.size(); i < whole.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += whole[i].string();
  }
  return rest;
}

}  // namespace

bool is_shareable(const FileEntry& entry) {
  return entry.name != ".." && entry.kind != FileKind::FavoritesHub;
}

std::string share_relative_path(const fs::path& path, std::string_view name,
                                const fs::path& card_root,
                                const std::optional<fs::path>& working_folder) {
  std::optional<std::string> rest = remainder_below(path, card_root);
  if (!rest && working_folder) rest = remainder_below(path, *working_folder);
  if (!rest) return std::string(name);
  std::string rel = lossy_utf8(*rest);
  // Leading '/' characters are stripped; if nothing remains, as when the path is the card root
  // itself, the entry's name is used instead.
  rel.erase(
      0, rel.find_first_not_of('/') == std::string::npos ? rel.size() : rel.find_first_not_of('/'));
  return rel.empty() ? std::string(name) : rel;
}

std::string share_link(std::string_view ip, std::string_view rel) {
  return "http://" + std::string(ip) + ":8866/share?path=" + url_encode(rel);
}

std::string portal_apps_link(std::string_view ip) {
  return "http://" + std::string(ip) + ":8866/?tab=apps";
}

std::string share_link_for(std::string_view ip, const FileEntry& entry,
                           const std::filesystem::path& card) {
  std::error_code ec;
  // When the working folder cannot be read, only the card root is tried.
  std::optional<fs::path> working_folder = fs::current_path(ec);
  if (ec) working_folder.reset();
  return share_link(ip, share_relative_path(entry.path(), entry.name, card, working_folder));
}

}  // namespace lumo
