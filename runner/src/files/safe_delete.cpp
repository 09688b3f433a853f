#include "files/safe_delete.h"
#include "sys_path.h"
#include "unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace lumo {
namespace {

namespace fs = std::filesystem;

Error errno_error(const std::string& what, int err) {
  return make_error(what + ": " + std::strerror(err));
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in a folder, read whole before anything is removed from it.
Result<std::vector<std::string>> read_names(int dir_fd, const std::string& where) {
  const int dup_fd = ::dup(dir_fd);
  if (dup_fd < 0) return errno_error(where, errno);
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(dup_fd);
    return errno_error(where, err);
  }
  std::vector<std::string> names;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      err = errno;
      break;
    }
    const std::string name(ent->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  if (err != 0) return errno_error(where, err);
  return names;
}

Status remove_entry(int parent_fd, const std::string& name, const std::string& where);

Status remove_folder_contents(int dir_fd, const std::string& where) {
  auto names = read_names(dir_fd, where);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (Status s = remove_entry(dir_fd, name, where + "/" + name); !s) return s;
  }
  return Status::success();
}

Status remove_entry(int parent_fd, const std::string& name, const std::string& where) {
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno_error(where, errno);
  if (S_ISDIR(st.st_mode)) {
    const UniqueFd dir(::openat(parent_fd, name.c_str(), kDirFlags));
    if (dir.get() < 0) return errno_error(where, errno);
    if (Status s = remove_folder_contents(dir.get(), where); !s) return s;
    if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) return errno_error(where, errno);
    return Status::success();
  }
  if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return errno_error(where, errno);
  return Status::success();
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
  UniqueFd dir(::open(checked_root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno_error(root.string(), errno);
  std::string where = root.string();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    where += "/" + parts[i];
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), kDirFlags));
    if (next.get() < 0) return errno_error(where, errno);
    dir = std::move(next);
  }
  return remove_entry(dir.get(), parts.back(), where + "/" + parts.back());
}

}  // namespace lumo
