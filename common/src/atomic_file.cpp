#include "atomic_file.h"
#include "posix/errno_text.h"
#include "posix/write_all.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumo {
namespace {

// The temporary file, removed unless the rename took it over.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

Error failure(const std::filesystem::path& path, const char* step, int err) {
  return os_error("could not write " + path.string() + ": " + step, err);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  if (!path.has_filename())
    return make_error("could not write " + path.string() + ": no file name");
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";

  // A unique hidden name beside the target, so the rename stays within one file system.
  std::string temp_name = ".";
  temp_name += path.filename().native();
  temp_name += ".tmp-XXXXXX";
  std::string temp_template = (folder / temp_name).string();
  UniqueFd fd(::mkostemp(temp_template.data(), O_CLOEXEC));
  if (fd.get() < 0) return failure(path, "create temporary file", errno);
  TempFile temp(temp_template);

  // Keep the permissions of the file being replaced; a new file gets rw-r--r--.
  struct stat old_stat {};
  const mode_t mode = ::stat(path.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode)
                          ? (old_stat.st_mode & 07777)
                          : 0644;
  (void)::fchmod(fd.get(), mode);  // best effort: FAT cards ignore modes

  if (Status written = write_all(fd.get(), contents); !written)
    return failure(path, "write", written.error().code);
  if (::fsync(fd.get()) != 0) return failure(path, "fsync", errno);
  if (fd.close_now() != 0) return failure(path, "close", errno);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return failure(path, "rename", errno);
  temp.release();

  // The new content is in place now; syncing the folder only makes the rename itself durable, so a
  // failure here is not reported as a failed write.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return Status::success();
}

}  // namespace lumo
