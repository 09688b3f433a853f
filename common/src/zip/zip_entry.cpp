#include "zip/zip_entry.h"

#include <set>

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

Error refused(const ZipEntry& entry, std::string why) {
  return make_error("entry " + entry.name + ": " + why);
}

// Follows a link's target from the link's folder by the names alone. That is only sound while the
// walk never steps back ("..") out of a folder that is itself a link of the archive, so such
// targets are refused along with any that leave the destination.
Status check_link_target(const ZipEntry& entry, const std::string& link_path,
                         const std::set<std::string>& links) {
  const std::string& target = entry.link_target;
  if (target.empty()) return refused(entry, "link without a target");
  if (target.find('\0') != std::string::npos) return refused(entry, "link target holds a NUL");
  if (target.front() == '/') return refused(entry, "link to an absolute path");
  std::vector<std::string_view> where = split_path(link_path);
  where.pop_back();
  for (std::string_view part : split_path(target)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      where.push_back(part);
      continue;
    }
    if (where.empty()) return refused(entry, "link leaves the destination");
    if (links.count(join(where, where.size())) != 0)
      return refused(entry, "link steps back out of another link");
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

Result<EntryTargets> plan_entry_targets(const std::vector<ZipEntry>& entries,
                                        const ZipPlacement& placement) {
  using How = EntryTargets::How;
  EntryTargets targets;
  targets.entries_ = &entries;
  targets.how_.reserve(entries.size());
  std::set<std::string> links;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    std::optional<std::string> placed = placement ? placement(entry) : std::nullopt;
    if (placement && !placed) {
      targets.how_.push_back(How::skipped);
      continue;
    }
    Result<std::string> path = confined_entry_path(placed ? *placed : entry.name);
    if (!path) return refused(entry, path.error().message);
    if (entry.kind == ZipEntryKind::other) return refused(entry, "not a file, folder or link");
    if (path->empty()) {
      if (entry.kind != ZipEntryKind::folder) return refused(entry, "empty name");
      targets.how_.push_back(How::skipped);  // the destination itself
      continue;
    }
    if (entry.kind == ZipEntryKind::symlink) links.insert(*path);
    if (*path == entry.name) {
      targets.how_.push_back(How::stored_name);
    } else {
      targets.how_.push_back(How::elsewhere);
      targets.elsewhere_.emplace(i, std::move(*path));
    }
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!targets.placed(i)) continue;
    if (!links.empty()) {
      const std::vector<std::string_view> parts = split_path(targets[i]);
      for (std::size_t n = 1; n < parts.size(); ++n) {
        if (links.count(join(parts, n)) != 0)
          return refused(entries[i], "lies under the link " + join(parts, n));
      }
    }
    if (entries[i].kind == ZipEntryKind::symlink) {
      if (Status ok = check_link_target(entries[i], targets[i], links); !ok) return ok.error();
    }
  }
  return targets;
}

}  // namespace lumo
