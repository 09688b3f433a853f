#include "remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "op_context.h"

namespace lumo {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// One folder being emptied: its stream and its name inside the folder below it on the stack.
struct Level {
  DirPtr dir;
  std::string name;
  bool removed_any = false;
};

DirPtr open_folder_at(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) ::close(fd);
  return DirPtr(dir);
}

bool is_folder_at(int parent_fd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st {};
  return ::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

RemoveOutcome remove_entry(const std::filesystem::path& path) {
  RemoveOutcome outcome;
  auto note = [&](std::string_view what, const std::filesystem::path& where, int err) {
    if (outcome.status.ok()) outcome.status = errno_error(what, where, err);
  };

  struct stat top {};
  if (::lstat(path.c_str(), &top) != 0) {
    note("remove", path, errno);
    return outcome;
  }
  if (!S_ISDIR(top.st_mode)) {
    if (::unlink(path.c_str()) == 0) {
      ++outcome.removed;
    } else {
      note("remove", path, errno);
    }
    return outcome;
  }

  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const std::string top_name = path.filename().native();
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    note("open", parent, errno);
    return outcome;
  }
  const DirPtr parent_dir(::fdopendir(parent_fd));
  if (!parent_dir) {
    ::close(parent_fd);
    note("open", parent, errno);
    return outcome;
  }

  std::vector<Level> stack;
  DirPtr first = open_folder_at(parent_fd, top_name.c_str());
  if (!first) {
    note("open", path, errno);
    return outcome;
  }
  stack.push_back({std::move(first), top_name});

  while (!stack.empty()) {
    Level& level = stack.back();
    const int fd = ::dirfd(level.dir.get());
    errno = 0;
    const dirent* item = ::readdir(level.dir.get());
    if (item) {
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (is_folder_at(fd, name, item->d_type)) {
        DirPtr child = open_folder_at(fd, name);
        if (child) {
          stack.push_back({std::move(child), name});
        } else {
          note("open", path / name, errno);
        }
        continue;
      }
      if (::unlinkat(fd, name, 0) == 0) {
        ++outcome.removed;
        level.removed_any = true;
      } else if (errno == EISDIR) {
        // The type the folder reported was stale: it is a folder now; take it on the next pass.
        level.removed_any = true;
      } else {
        note("remove", path / name, errno);
      }
      continue;
    }
    if (errno != 0) note("read", path / level.name, errno);
    // Entries removed while the stream was read can hide others on some file systems: read the
    // folder again while the last pass removed something and the folder is not empty yet.
    const std::string name = level.name;
    const bool retry = level.removed_any;
    const int below = stack.size() >= 2 ? ::dirfd(stack[stack.size() - 2].dir.get()) : parent_fd;
    if (::unlinkat(below, name.c_str(), AT_REMOVEDIR) == 0) {
      ++outcome.removed;
      stack.pop_back();
      if (!stack.empty()) stack.back().removed_any = true;
      continue;
    }
    const int err = errno;
    if ((err == ENOTEMPTY || err == EEXIST) && retry) {
      level.removed_any = false;
      ::rewinddir(level.dir.get());
      continue;
    }
    note("remove", path, err);
    stack.pop_back();
  }
  return outcome;
}

}  // namespace lumo
