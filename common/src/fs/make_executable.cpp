#include "fs/make_executable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "file_read.h"
#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/folder_stack.h"
#include "posix/process_umask.h"

namespace lumo {
namespace {

// Where /proc does not tell the umask, the usual 022.
mode_t executable_bits() {
  return 0111 & ~process_umask().value_or(022);
}

// `shown` names the folder in error texts.
Status make_executable_from(Result<DirHandle> top, const std::string& shown) {
  const mode_t bits = executable_bits();
  if (!top) return top.error();
  Status first = Status::success();
  const auto note = [&first](Status status) {
    if (first && !status) first = std::move(status);
  };
  // A folder is changed through its own open handle, so it is the folder that was walked.
  const auto change_folder = [&](int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || ::fchmod(fd, (info.st_mode & 07777) | bits) != 0)
      note(os_error("chmod " + shown, errno));
  };
  change_folder(top->fd());
  auto started = FolderStack::start(std::move(*top), FolderStack::Links::Never);
  if (!started) return started.error();
  FolderStack stack = std::move(*started);
  while (!stack.empty()) {
    const ListedName* entry = stack.next_name();
    if (entry == nullptr) {
      note(stack.pop());
      continue;
    }
    struct stat info {};
    const int dir_fd = stack.fd();
    if (::fstatat(dir_fd, entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      note(os_error("stat " + entry->name, errno));
      continue;
    }
    if (S_ISLNK(info.st_mode)) continue;
    if (S_ISDIR(info.st_mode)) {
      if (Status pushed = stack.push(entry->name); !pushed) {
        note(std::move(pushed));
        continue;
      }
      change_folder(stack.fd());
      continue;
    }
    // Never follows a link, even one swapped in since the name was looked at.
    if (::fchmodat(dir_fd, entry->name.c_str(), (info.st_mode & 07777) | bits,
                   AT_SYMLINK_NOFOLLOW) != 0)
      note(os_error("chmod " + entry->name, errno));
  }
  return first;
}

}  // namespace

Status make_tree_executable(const std::filesystem::path& folder) {
  return make_executable_from(DirHandle::open_at(AT_FDCWD, folder.native(), false),
                              folder.string());
}

Status make_tree_executable_at(int folder_fd) {
  const int own = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno_error(errno);
  return make_executable_from(DirHandle::adopt(own), "folder");
}

}  // namespace lumo
