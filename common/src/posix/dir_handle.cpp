/*
 * Wraps a DIR stream so a folder can be listed and used as the base for *at calls. open and
 * open_at get a descriptor with openat, adopt turns it into a DIR, and the handle closes it in its
 * destructor or when assigned over. next() leaves the read status in error_, which callers check
 * after it returns nothing.
 */
#include "posix/dir_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "posix/errno_text.h"

namespace lumo {

Result<DirHandle> DirHandle::open(const std::filesystem::path& path) {
  return open_at(AT_FDCWD, path.native(), true);
}

Result<DirHandle> DirHandle::open_at(int parent_fd, const std::string& name,
                                     bool follow_final_link) {
  // A NUL inside the name would cut the C string short and open a different path.
  if (name.find('\0') != std::string::npos) return os_error("open " + name, EINVAL);
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow_final_link) flags |= O_NOFOLLOW;
  // An empty name opens the parent folder itself.
  const int fd = ::openat(parent_fd, name.empty() ? "." : name.c_str(), flags);
  if (fd < 0) return os_error("open " + name, errno);
  return adopt(fd);
}

Result<DirHandle> DirHandle::adopt(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return os_error("fdopendir", err);
  }
  return DirHandle(dir);
}

DirHandle::DirHandle(DirHandle&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), error_(other.error_) {}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
    error_ = other.error_;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (dir_ != nullptr) ::closedir(dir_);
}

int DirHandle::fd() const {
  return dir_ != nullptr ? ::dirfd(dir_) : -1;
}

std::optional<DirEntryRef> DirHandle::next() {
  if (dir_ == nullptr) {
    error_ = EBADF;
    return std::nullopt;
  }
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno first is the only way to
    // tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      error_ = errno;
      return std::nullopt;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return DirEntryRef{std::string_view(name, std::strlen(name)), entry->d_type};
  }
}

Result<struct stat> DirHandle::stat_entry(const std::string& name) const {
  struct stat info {};
  if (name.find('\0') != std::string::npos) return os_error("stat " + name, EINVAL);
  if (::fstatat(fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return os_error("stat " + name, errno);
  return info;
}

}  // namespace lumo
