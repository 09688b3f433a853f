// One open folder for reading its entries, owned like a descriptor. Walks that must not follow
// links or be fooled by a folder swapped for a link open each child relative to its parent's
// handle.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace lumo {

struct DirEntryRef {
  // Valid until the next call to next() on the same handle; ends in a NUL byte, so name.data()
  // can go straight to the *at calls.
  std::string_view name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ...; DT_UNKNOWN where the file system does not say
};

class DirHandle {
 public:
  // Opens a folder by path; follows links in the path like opendir.
  static Result<DirHandle> open(const std::filesystem::path& path);
  // Opens the folder `name` (one component or a relative path) inside the folder `parent_fd`
  // (AT_FDCWD for the working folder). With `follow_final_link` false, a final component that is a
  // link fails with ELOOP or ENOTDIR instead of being followed.
  static Result<DirHandle> open_at(int parent_fd, const std::string& name,
                                   bool follow_final_link = false);
  // Takes over an open folder descriptor (closed on failure too).
  static Result<DirHandle> adopt(int fd);

  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  // The descriptor, for openat/fstatat/unlinkat relative to this folder. Owned by the handle.
  int fd() const;

  // The next entry other than "." and "..", or nothing at the end. After nothing, error() tells
  // a clean end (0) from a failed read (the errno).
  std::optional<DirEntryRef> next();
  int error() const { return error_; }

  // The child folder `name`, never through a link.
  Result<DirHandle> open_child(const std::string& name) const { return open_at(fd(), name, false); }
  // lstat of an entry of this folder.
  Result<struct stat> stat_entry(const std::string& name) const;

 private:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  DIR* dir_ = nullptr;
  int error_ = 0;
};

}  // namespace lumo
