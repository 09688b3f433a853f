/*
 * Walks a folder path one name at a time through descriptors, opening each name with openat and
 * O_NOFOLLOW inside the folder already reached. open_beneath does the walk: step tries one name
 * through open_folder_below and tells whether a failure came from a symbolic link. A LinkRule of
 * Never refuses the link; InsideRoot follows it only when contains proves, by climbing ".." and
 * comparing device and inode numbers, that the target is still under the root; other rules follow
 * it without that check. open_existing_beneath finds the deepest prefix that exists.
 * lexically_within, names_below and split_parent work on path text alone, turning paths into the
 * name lists the walk takes.
 */
#include "fs/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <system_error>

#include "posix/errno_text.h"

namespace lumo {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Refuses empty names, "." and "..", and names holding '/' or NUL, so each step moves exactly one
// level down.
bool plain_component(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

// Joins the first `count` names: {"Roms", "GBA", "x"} with count 2 gives "Roms/GBA".
std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += components[i];
  }
  return text;
}

// Device and inode numbers identify a file whatever name or descriptor reached it.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One step down from `dir` as open_folder_below takes it; `is_link` tells the caller a link was
// met.
Result<UniqueFd> step(int dir, const std::string& part, bool create, Disk& disk, bool& is_link) {
  is_link = false;
  auto next = open_folder_below(dir, part, create, disk);
  if (next) return next;
  const int err = next.error().code;
  struct stat info {};
  // A link opened with O_NOFOLLOW and O_DIRECTORY fails with ELOOP or ENOTDIR, but a plain file
  // also gives ENOTDIR, so lstat-style fstatat confirms it really is a link.
  if ((err == ELOOP || err == ENOTDIR) &&
      ::fstatat(dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    is_link = true;
  }
  return next;
}

}  // namespace

Result<UniqueFd> open_folder_below(int dir_fd, const std::string& name, bool create, Disk& disk,
                                   bool* made) {
  // Cleared first, so it stays false on every failure path.
  if (made != nullptr) *made = false;
  UniqueFd next(::openat(dir_fd, name.c_str(), kFolderFlags | O_NOFOLLOW));
  // Only a missing name is created; EEXIST from mkdir is accepted when the folder appeared in
  // between, and the reopen keeps O_NOFOLLOW, so a link put there is still not followed.
  if (!next.valid() && errno == ENOENT && create) {
    if (disk.mkdir(dir_fd, name.c_str(), 0777) == 0) {
      if (made != nullptr) *made = true;
    } else if (errno != EEXIST) {
      return os_error("create folder " + name, errno);
    }
    next.reset(::openat(dir_fd, name.c_str(), kFolderFlags | O_NOFOLLOW));
  }
  if (next.valid()) return next;
  // Returns the errno of the last failed call, either openat.
  return errno_error(errno);
}

Error outside_root_error(const std::string& shown) {
  return make_error("'" + shown + "' is a link to a folder outside the storage root",
                    kOutsideRootCode);
}

Result<UniqueFd> open_beneath(int root_fd, const std::vector<std::string>& components,
                              LinkRule links, bool create, Disk& disk) {
  // Reopens the root as "." so `dir` can be replaced at each step without closing the caller's
  // descriptor; with no names, the result is a new descriptor for the root itself.
  UniqueFd dir(::openat(root_fd, ".", kFolderFlags));
  if (!dir.valid()) return errno_error(errno);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& part = components[i];
    // A bad name fails with EINVAL before anything on the disk is touched.
    if (!plain_component(part)) return errno_error(EINVAL);
    bool is_link = false;
    auto next = step(dir.get(), part, create, disk, is_link);
    if (!next && is_link && links != LinkRule::Never) {
      // Followed once, from the folder already reached; then the folder is checked, not its name.
      UniqueFd followed(::openat(dir.get(), part.c_str(), kFolderFlags));
      if (!followed.valid()) return errno_error(errno);
      if (links == LinkRule::InsideRoot) {
        const auto inside = contains(root_fd, followed.get());
        if (!inside) return inside.error();
        // The error names the path up to and including the link.
        if (!*inside) return outside_root_error(joined(components, i + 1));
      }
      next = std::move(followed);
    }
    if (!next) return next.error();
    dir = std::move(*next);
  }
  return dir;
}

Result<UniqueFd> open_beneath(const std::filesystem::path& root,
                              const std::vector<std::string>& components, LinkRule links,
                              bool create, Disk& disk) {
  if (root.native().find('\0') != std::string::npos) return errno_error(EINVAL);
  const UniqueFd root_fd(::open(root.c_str(), kFolderFlags));
  if (!root_fd.valid()) return errno_error(errno);
  return open_beneath(root_fd.get(), components, links, create, disk);
}

Result<ExistingPart> open_existing_beneath(int root_fd, const std::vector<std::string>& components,
                                           LinkRule links) {
  // n runs from components.size() down to 0: with {"a", "b", "c"} and only a existing, a/b/c and
  // a/b fail with ENOENT, then a opens and {"b", "c"} is returned as the rest. Nothing is created,
  // and any error other than ENOENT stops the search.
  for (std::size_t n = components.size() + 1; n-- > 0;) {
    const auto end = components.begin() + static_cast<std::ptrdiff_t>(n);
    auto folder =
        open_beneath(root_fd, std::vector<std::string>(components.begin(), end), links, false);
    if (folder)
      return ExistingPart{std::move(*folder), std::vector<std::string>(end, components.end())};
    if (folder.error().code != ENOENT) return folder.error();
  }
  return errno_error(ENOENT);
}

bool same_folder(int a_fd, int b_fd) {
  struct stat a {};
  struct stat b {};
  return ::fstat(a_fd, &a) == 0 && ::fstat(b_fd, &b) == 0 && same_file(a, b);
}

// Climbs from the folder through ".." until it meets the root (true) or a folder that is its own
// parent (false).
Result<bool> contains(int root_fd, int folder_fd) {
  struct stat root {};
  if (::fstat(root_fd, &root) != 0) return os_error("stat storage root", errno);
  struct stat here {};
  if (::fstat(folder_fd, &here) != 0) return os_error("stat folder", errno);
  // Holds the current parent open while `at` refers to it; each move closes the level below.
  UniqueFd climbing;
  int at = folder_fd;
  for (;;) {
    if (same_file(here, root)) return true;
    UniqueFd parent(::openat(at, "..", kFolderFlags));
    if (!parent.valid()) return os_error("open folder above", errno);
    struct stat above {};
    if (::fstat(parent.get(), &above) != 0) return os_error("stat folder above", errno);
    // At the top of the tree ".." leads back to the same folder.
    if (same_file(above, here)) return false;  // the top of the tree
    climbing = std::move(parent);
    at = climbing.get();
    here = above;
  }
}

bool contains(const std::filesystem::path& root, const std::filesystem::path& path) {
  // An embedded NUL would cut the path short at c_str(), so such paths are refused.
  if (root.native().find('\0') != std::string::npos ||
      path.native().find('\0') != std::string::npos)
    return false;
  const UniqueFd root_fd(::open(root.c_str(), kFolderFlags));
  if (!root_fd.valid()) return false;
  UniqueFd folder(::open(path.c_str(), kFolderFlags));
  if (!folder.valid()) {
    // Not a folder: the folder that holds what the path leads to, all links resolved.
    std::error_code ec;
    // canonical fails on a missing path, so a path that does not exist gives false.
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec || !resolved.has_parent_path()) return false;
    folder.reset(::open(resolved.parent_path().c_str(), kFolderFlags));
    if (!folder.valid()) return false;
  }
  const auto inside = contains(root_fd.get(), folder.get());
  // An error while climbing also counts as not inside.
  return inside && *inside;
}

// Compares normalised text only: no disk access and no links resolved. Whole elements are
// compared, so "/mnt/SD" does not hold "/mnt/SDCARD".
bool lexically_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path p = path.lexically_normal();
  const std::filesystem::path r = root.lexically_normal();
  // The working folder holds every relative path that does not climb out of it.
  if (r == ".") return p.is_relative() && (p.empty() || *p.begin() != "..");
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    // "/mnt/SDCARD/" yields "/", "mnt", "SDCARD" and a final empty element; stopping there lets it
    // hold "/mnt/SDCARD/Roms".
    if (ri->empty() && std::next(ri) == r.end()) break;  // a trailing "/" names the same folder
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// Root "/mnt/SDCARD" and path "/mnt/SDCARD/Roms/GBA" give {"Roms", "GBA"}; a path equal to the
// root gives an empty list, since its lone "." is skipped, as is the empty element of a trailing
// slash.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path) {
  if (!lexically_within(root, path)) return std::nullopt;
  std::vector<std::string> names;
  for (const std::filesystem::path& part :
       path.lexically_normal().lexically_relative(root.lexically_normal())) {
    if (!part.empty() && part != ".") names.push_back(part.native());
  }
  return names;
}

// "Roms/GBA/x.gba" gives {"Roms/GBA", "x.gba"}; with no slash, the parent is empty and the whole
// string is the name.
std::pair<std::string, std::string> split_parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace lumo
