#include "files/safe_delete.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/folder_stack.h"
#include "posix/remove_tree.h"
#include "sys_path.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Enough for any path a request can name; a longer climb is taken as leaving the root.
constexpr int kMaxClimb = 4096;

Result<FolderId> id_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error("stat", errno);
  return folder_id(info);
}

// Whether the open folder `dir` is the folder `root` or lies below it, found by climbing ".." from
// the folder itself, so a link swapped in after it was opened changes nothing.
Result<bool> lies_within(const DirHandle& dir, FolderId root) {
  auto here = id_of(dir.fd());
  if (!here) return here.error();
  if (*here == root) return true;
  auto parent = DirHandle::open_at(dir.fd(), "..", false);
  for (int step = 0; step < kMaxClimb; ++step) {
    if (!parent) return parent.error();
    const auto id = id_of(parent->fd());
    if (!id) return id.error();
    if (*id == root) return true;
    if (*id == *here) return false;  // the top of the file system
    here = *id;
    parent = DirHandle::open_at(parent->fd(), "..", false);
  }
  return false;
}

}  // namespace

Status remove_beneath(const fs::path& root, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == "/") continue;
    if (text == "..") return make_error("path leaves the storage root");
    if (text.find('\0') != std::string::npos) return make_error("path holds a NUL byte");
    parts.push_back(text);
  }
  if (parts.empty()) return make_error("nothing to remove");
  const auto checked_root = SysPath::from(root);
  if (!checked_root) return make_error("path holds a NUL byte");
  auto dir = DirHandle::open(checked_root->path());
  if (!dir) return dir.error();
  const auto root_id = id_of(dir->fd());
  if (!root_id) return root_id.error();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = DirHandle::open_at(dir->fd(), parts[i], true);
    if (!next) return next.error();
    dir = std::move(next);
  }
  if (parts.size() > 1) {
    const auto inside = lies_within(*dir, *root_id);
    if (!inside) return inside.error();
    if (!*inside) return os_error("folder outside the storage root", EXDEV);
  }
  const std::string shown = (root / relative).string();
  return remove_tree_at(dir->fd(), parts.back(), shown, OnRemoveError::Stop).status;
}

}  // namespace lumo
