#include "zip/zip_entry.h"

namespace lumo {
namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Follows a link's target from the link's folder by the names alone. That is only sound while the
// walk never steps back ("..") out of a folder that is itself a link of the archive, so such
// targets are refused along with any that leave the destination.
Status check_link_target(const ZipEntry& entry, const std::string& link_path,
                         const ArchiveLinks& links) {
  const std::string& target = entry.link_target;
  if (target.empty()) return make_error("link without a target");
  if (target.find('\0') != std::string::npos) return make_error("link target holds a NUL");
  if (target.front() == '/') return make_error("link to an absolute path");
  std::vector<std::string_view> where = split_path(link_path);
  where.pop_back();
  for (std::string_view part : split_path(target)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      where.push_back(part);
      continue;
    }
    if (where.empty()) return make_error("link leaves the destination");
    if (links.count(join(where, where.size())) != 0)
      return make_error("link steps back out of another link");
    where.pop_back();
  }
  return Status::success();
}

}  // namespace

bool readable_method(std::string_view method) {
  // What libarchive inflates; Deflate64 ("deflation-64-bit"), PKWARE's implode and the others it
  // only names are refused before anything is written.
  for (const char* known : {"uncompressed", "deflation", "bzip2", "lzma", "xz", "zstd", "ppmd8"}) {
    if (method == known) return true;
  }
  return false;
}

Result<std::string> confined_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return make_error("name holds a NUL byte");
  if (!name.empty() && name.front() == '/') return make_error("absolute name");
  std::string out;
  for (std::string_view part : split_path(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return make_error("name climbs with \"..\"");
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Result<std::optional<std::string>> entry_target(const ZipEntry& entry,
                                                const ZipPlacement& placement) {
  std::optional<std::string> placed = placement ? placement(entry) : std::nullopt;
  if (placement && !placed) return std::optional<std::string>();
  Result<std::string> path = confined_entry_path(placed ? *placed : entry.name);
  if (!path) return path.error();
  if (entry.kind == ZipEntryKind::other) return make_error("not a file, folder or link");
  if (path->empty()) {
    if (entry.kind != ZipEntryKind::folder) return make_error("empty name");
    return std::optional<std::string>();  // the destination itself
  }
  return std::optional<std::string>(std::move(*path));
}

Status check_entry_against_links(const ZipEntry& entry, const std::string& target,
                                 const ArchiveLinks& links) {
  if (!links.empty()) {
    const std::vector<std::string_view> parts = split_path(target);
    for (std::size_t n = 1; n < parts.size(); ++n) {
      if (links.count(join(parts, n)) != 0)
        return make_error("lies under the link " + join(parts, n));
    }
  }
  if (entry.kind == ZipEntryKind::symlink) return check_link_target(entry, target, links);
  return Status::success();
}

}  // namespace lumo
