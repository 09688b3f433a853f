/*
 * Walks the folder tree without following links and removes leftover temporary items from earlier
 * runs. A name counts only when it parses as a temporary name, was changed before `started`, and
 * its owner is not this process and no longer runs. A regular-file undo list is handed to
 * finish_interrupted_batch; any other such item is removed as a whole tree. Temporary folders are
 * never descended into. Set-aside files, and entries not in temporary form, are left alone.
 */
#include "fs/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/remove_tree.h"
#include "fs/replace_batch.h"
#include "fs/replace_beside.h"
#include "posix/dir_handle.h"
#include "posix/folder_stack.h"

namespace lumo {
namespace {

std::chrono::system_clock::time_point changed_at(const struct stat& info) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// A pid of 0 comes from the older form and counts as gone. Signal 0 only tests whether the process
// exists. Any error other than ESRCH, such as EPERM for another user's process, keeps the item.
bool process_gone(pid_t pid) {
  return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace

SweepDone sweep_temporaries(const std::filesystem::path& root,
                            std::chrono::system_clock::time_point started,
                            const SweepLimits& limits) {
  SweepDone done;
  auto top = DirHandle::open(root);
  if (!top) return done;
  auto stack = FolderStack::start(std::move(*top), FolderStack::Links::Never);
  if (!stack) return done;
  while (!stack->empty()) {
    const ListedName* entry = stack->next_name();
    if (entry == nullptr) {
      // A folder that has no more names is closed. If pop fails, the walk ends.
      if (!stack->pop()) break;
      continue;
    }
    // Every entry counts, skipped ones too, so the limit bounds the whole walk.
    if (++done.looked_at > limits.max_entries) {
      done.cut_short = true;
      break;
    }
    const auto temporary = parse_temporary_name(entry->name);
    // An old file set aside by a batch is removed or put back only by its batch's undo list.
    if (temporary && is_set_aside_kind(temporary->kind)) continue;
    if (temporary) {
      struct stat info {};
      // Checks the entry itself, not any link target. Items changed during this run are kept, even
      // if their process is gone.
      if (::fstatat(stack->fd(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          changed_at(info) < started && temporary->owner != ::getpid() &&
          process_gone(temporary->owner)) {
        if (is_undo_list_kind(temporary->kind) && S_ISREG(info.st_mode)) {
          if (finish_interrupted_batch(stack->fd(), entry->name)) ++done.removed;
          continue;
        }
        const TreeRemoval removal =
            remove_tree_at(stack->fd(), entry->name, entry->name, OnRemoveError::GoOn);
        // A removed folder counts once, however many entries were inside it.
        if (removal.status) ++done.removed;
      }
      continue;
    }
    // DT_UNKNOWN comes from file systems that give no type in listings. push then tries to open
    // the entry, and a file simply fails to open.
    if (entry->type == DT_DIR || entry->type == DT_UNKNOWN) {
      const std::string name = entry->name;
      (void)stack->push(name);  // a folder that cannot be opened is passed over
    }
  }
  return done;
}

}  // namespace lumo
