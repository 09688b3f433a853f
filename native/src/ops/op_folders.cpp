/*
 * Opens folders for an operation beneath the storage root's handle, or from "/" or the working
 * folder, and caches each one by its normalized path. route_to picks the start handle, names and
 * link rule; folder opens and caches; place splits an item into its folder handle and name. Cached
 * handles live as long as the OpFolders, and so do the ItemPlace folders taken from them.
 */
#include "ops/op_folders.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "posix/errno_text.h"

namespace lumo {
namespace {

constexpr int kOpFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

OpFolders::OpFolders(const std::filesystem::path& root, Disk& disk)
    : disk_(&disk), root_(root.lexically_normal()) {
  // A root that fails to open leaves root_fd_ invalid, so every path then takes the off-root
  // route.
  if (!root.empty() && root.native().find('\0') == std::string::npos)
    root_fd_.reset(::open(root.c_str(), kOpFolderFlags));
}

Result<OpFolders::Route> OpFolders::route_to(const std::filesystem::path& path) {
  // An embedded NUL would cut the C string passed to open, so such a path is refused.
  if (path.empty() || path.native().find('\0') != std::string::npos) return errno_error(EINVAL);
  Route route;
  if (root_fd_.valid()) {
    if (auto names = names_below(root_, path)) {
      route.from = root_fd_.get();
      route.names = std::move(*names);
      return route;
    }
  }
  // Off the card: from "/" or the working folder (climbing first where the path begins with ".."),
  // links followed wherever they lead, as the listing followed them.
  std::filesystem::path start = path.is_absolute() ? path.root_path() : ".";
  bool leading = true;
  // For "../../x/y" the start becomes "./../.." and the names {"x", "y"}; a ".." after a real name
  // was already folded away by lexically_normal.
  for (const std::filesystem::path& part : path.lexically_normal().relative_path()) {
    if (part.empty() || part == ".") continue;
    if (leading && part == "..") {
      start /= part;
      continue;
    }
    leading = false;
    route.names.push_back(part.native());
  }
  route.anchor.reset(::open(start.c_str(), kOpFolderFlags));
  if (!route.anchor.valid()) return os_error("open", start, errno);
  route.from = route.anchor.get();
  route.links = LinkRule::Anywhere;
  return route;
}

Result<int> OpFolders::folder(const std::filesystem::path& path, bool create) {
  const std::string key = path.lexically_normal().native();
  // The key is the normalized text, so "a/./b" and "a/b" share one handle; a cached folder is
  // returned whatever `create` is.
  if (const auto found = open_.find(key); found != open_.end()) return found->second.get();
  auto route = route_to(path);
  if (!route) return route.error();
  auto reached = open_beneath(route->from, route->names, route->links, create, *disk_);
  if (!reached) {
    // The outside-root code is passed on unchanged so callers can tell it apart; other errors are
    // reported against the requested path.
    if (reached.error().code == kOutsideRootCode) return reached.error();
    return os_error("open", path, reached.error().code);
  }
  const int fd = reached->get();
  open_.emplace(key, std::move(*reached));
  return fd;
}

Result<ItemPlace> OpFolders::place(const std::filesystem::path& item) {
  const std::filesystem::path normal = item.lexically_normal();
  const std::filesystem::path named = normal.has_filename() ? normal : normal.parent_path();
  if (!named.has_filename() || named.filename() == "." || named.filename() == "..")
    return errno_error(EINVAL);
  const std::filesystem::path parent = named.has_parent_path() ? named.parent_path() : ".";
  auto fd = folder(parent);
  if (!fd) return fd.error();
  return ItemPlace{*fd, named.filename().native()};
}

Result<ExistingPart> OpFolders::existing_part(const std::filesystem::path& path) {
  auto route = route_to(path);
  if (!route) return route.error();
  return open_existing_beneath(route->from, route->names, route->links);
}

}  // namespace lumo
