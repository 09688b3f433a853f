/*
 * Removes one item, or a folder with everything below it, relative to an open parent descriptor
 * and never through a link, by walking a FolderStack in a loop instead of recursing. Anything that
 * is not a folder goes with a single unlinkat. A folder becomes the stack's first level; each
 * listed name is then either unlinked or pushed as a deeper level. When a level has no names left
 * it is popped and the folder, now empty, is removed from the level above it, or from `parent_fd`
 * for the top. Removal carries the count and the first failure through every exit, and its
 * on_error setting decides whether a failure ends the walk.
 */
#include "fs/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "posix/errno_text.h"
#include "posix/folder_stack.h"

namespace lumo {
namespace {

// One removal's state: the result returned at every exit, the failure policy, and a reference to
// the caller's display name, which must outlive the call.
struct Removal {
  TreeRemoval result;
  OnRemoveError on_error;
  const std::string& shown;

  // Notes a failure; true when the removal goes on.
  bool fail(const std::string& what, const std::string& below, int err) {
    // Only the first failure is kept, so the status names where things first went wrong, e.g.
    // "remove photos/a/b".
    if (result.status) result.status = os_error(what + " " + shown + below, err);
    return on_error == OnRemoveError::GoOn;
  }
  bool fail(Status status) {
    if (result.status) result.status = std::move(status);
    return on_error == OnRemoveError::GoOn;
  }
};

// Trusts the type from the listing and calls fstatat only for DT_UNKNOWN. AT_SYMLINK_NOFOLLOW
// makes a link to a folder count as a non-folder, so it is unlinked as the link. If fstatat fails,
// the item also counts as a non-folder, and the unlinkat that follows reports the error.
bool is_folder(int dir_fd, const ListedName& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat info {};
  return ::fstatat(dir_fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace

TreeRemoval remove_tree_at(int parent_fd, const std::string& name, const std::string& shown,
                           OnRemoveError on_error) {
  Removal run{{}, on_error, shown};
  // c_str() would cut the name at the NUL and name a different item, so such a name is refused
  // before any call.
  if (name.find('\0') != std::string::npos) {
    run.fail("remove", "", EINVAL);
    return run.result;
  }
  struct stat info {};
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    run.fail("remove", "", errno);
    return run.result;
  }
  // Links count as non-folders here because of AT_SYMLINK_NOFOLLOW, so they are removed as
  // themselves.
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) == 0) {
      ++run.result.removed;
    } else {
      run.fail("remove", "", errno);
    }
    return run.result;
  }

  auto top = DirHandle::open_at(parent_fd, name, false);
  if (!top) {
    run.fail("open", "", top.error().code);
    return run.result;
  }
  auto started = FolderStack::start(std::move(*top), FolderStack::Links::Never);
  if (!started) {
    run.fail(started.error());
    return run.result;
  }
  FolderStack stack = std::move(*started);
  // The names of the folders below the top, for error texts only.
  std::string below;
  while (!stack.empty()) {
    if (const ListedName* entry = stack.next_name()) {
      const int dir_fd = stack.fd();
      if (!is_folder(dir_fd, *entry)) {
        if (::unlinkat(dir_fd, entry->name.c_str(), 0) == 0) {
          ++run.result.removed;
          continue;
        }
        // A name listed as a file that is a folder by now is taken as a folder.
        const int err = errno;
        if (err != EISDIR) {
          if (!run.fail("remove", below + "/" + entry->name, err)) return run.result;
          continue;
        }
      }
      if (Status pushed = stack.push(entry->name); !pushed) {
        if (!run.fail(pushed)) return run.result;
        continue;
      }
      below += "/" + entry->name;
      continue;
    }
    // The name and depth are read before pop(), because afterwards the stack describes the parent
    // level. Depth 1 is the top folder, which lives in `parent_fd` under `name`.
    const std::string done = stack.name();
    const bool at_top = stack.depth() == 1;
    if (Status popped = stack.pop(); !popped) {
      // A failed pop ends the walk even under GoOn, because the level the walk returns to is no
      // longer known.
      run.fail(popped);
      return run.result;
    }
    const int holder = at_top ? parent_fd : stack.fd();
    const std::string shown_done = below;
    // Trims "/done" from the path: "/a/b" with done "b" becomes "/a" (4 − 1 − 1 = 2 characters).
    // The top was never appended, so `below` stays "" there.
    if (!at_top) below.resize(below.size() - done.size() - 1);
    if (::unlinkat(holder, at_top ? name.c_str() : done.c_str(), AT_REMOVEDIR) == 0) {
      ++run.result.removed;
    } else if (!run.fail("remove", shown_done, errno)) {
      return run.result;
    }
  }
  return run.result;
}

}  // namespace lumo
