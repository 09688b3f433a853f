#include "share_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "fs/beneath.h"
#include "posix/dir_handle.h"
#include "share_tokens.h"
#include "utf8_text.h"
#include "web/safe_join.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Links followed.
bool exists_as_file_or_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// The lookup for one share text against one root.
class ShareLookup {
 public:
  explicit ShareLookup(const fs::path& storage_root) : root_(normal_absolute(storage_root)) {}

  // The candidate, resolved, when it exists and lies inside the root. The resolved path must exist
  // too: it is what gets served, so that a ".." after a link inside the root can never lead
  // anywhere the inside-the-root comparison did not look.
  std::optional<fs::path> accept(const fs::path& candidate) const {
    if (!exists_as_file_or_folder(candidate)) return std::nullopt;
    fs::path resolved = normal_absolute(candidate);
    if (resolved.empty() || !lexically_within(root_, resolved)) return std::nullopt;
    if (resolved != candidate && !exists_as_file_or_folder(resolved)) return std::nullopt;
    return resolved;
  }

  std::optional<fs::path> bare_name_in_search_folders(const std::string& name) const {
    for (std::string_view folder : kShareSearchFolders) {
      if (auto hit = accept(root_ / std::string(folder) / name)) return hit;
    }
    return accept(root_ / name);
  }

  // Every folder of the root, then every folder of each of those, in listing order.
  std::optional<fs::path> bare_name_by_scan(const std::string& name) const {
    std::optional<fs::path> hit;
    for_each_folder(root_, [&](const fs::path& folder) {
      hit = accept(folder / name);
      if (!hit) {
        for_each_folder(folder, [&](const fs::path& inner) {
          hit = accept(inner / name);
          return !hit;
        });
      }
      return !hit;
    });
    return hit;
  }

  const fs::path& root() const { return root_; }

 private:
  // Calls `visit` with each folder (links followed, hidden ones included) listed in `dir` until it
  // returns false. A folder that cannot be listed has no folders.
  template <typename Visit>
  static void for_each_folder(const fs::path& dir, Visit&& visit) {
    auto handle = DirHandle::open(dir);
    if (!handle) return;
    while (const auto ent = handle->next()) {
      const std::string name(ent->name);
      bool folder = ent->type == DT_DIR;
      if (ent->type == DT_LNK || ent->type == DT_UNKNOWN) {
        struct stat st {};
        folder = ::fstatat(handle->fd(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      if (folder && !visit(dir / name)) return;
    }
  }

  fs::path root_;
};

}  // namespace

fs::path normal_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::absolute(path, ec);
  if (ec) return {};
  result = result.lexically_normal();
  if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result;
}

std::optional<fs::path> find_share_target(const fs::path& storage_root, ShareRegistry& registry,
                                          std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos || !is_valid_utf8(text))
    return std::nullopt;
  const ShareLookup lookup(storage_root);

  if (auto shared = shared_path_of(registry, text)) {
    if (auto hit = lookup.accept(*shared)) return hit;
  }

  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.front() == '\\') trimmed.remove_prefix(1);
  if (auto joined = safe_join(lookup.root(), trimmed)) {
    if (auto hit = lookup.accept(*joined)) return hit;
  }

  if (auto hit = lookup.accept(fs::path(std::string(text)))) return hit;

  if (trimmed.empty() || trimmed.find_first_of("/\\") != std::string_view::npos)
    return std::nullopt;
  const std::string name(trimmed);
  if (auto hit = lookup.bare_name_in_search_folders(name)) return hit;
  return lookup.bare_name_by_scan(name);
}

}  // namespace lumo
