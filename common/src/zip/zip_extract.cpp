// ZipArchive::extract_to: writes the entries below the destination through folder handles opened
// one component at a time without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/write_all.h"
#include "utf8_locale.h"
#include "zip/archive_stream.h"
#include "zip/zip_archive.h"

namespace lumo {
namespace {

// The folders below the destination, opened by name from the destination's handle. Missing ones
// are created; a link where a folder is expected fails the open (ELOOP or ENOTDIR), so nothing is
// ever written through a link. The last folder used stays open for the entries that follow it.
class FolderWalker {
 public:
  explicit FolderWalker(DirHandle root) : root_(std::move(root)) {}

  Result<const DirHandle*> folder(const std::string& rel, bool create) {
    if (rel.empty()) return &root_;
    if (cached_ && cached_path_ == rel) return &*cached_;
    cached_.reset();
    std::optional<DirHandle> current;
    std::size_t start = 0;
    while (start <= rel.size()) {
      std::size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      const std::string part = rel.substr(start, slash - start);
      const int parent = current ? current->fd() : root_.fd();
      if (create && ::mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST)
        return os_error("create folder " + rel.substr(0, slash), errno);
      Result<DirHandle> next = DirHandle::open_at(parent, part, false);
      if (!next) return os_error("open folder " + rel.substr(0, slash), next.error().code);
      current = std::move(*next);
      start = slash + 1;
    }
    cached_ = std::move(current);
    cached_path_ = rel;
    return &*cached_;
  }

 private:
  DirHandle root_;
  std::optional<DirHandle> cached_;
  std::string cached_path_;
};

std::pair<std::string, std::string> split_parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return ".lumo-unzip-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(random());
}

// A file or link being written under a temporary name; removed unless it was put in place.
class PendingEntry {
 public:
  PendingEntry(int folder_fd, std::string name) : folder_fd_(folder_fd), name_(std::move(name)) {}
  ~PendingEntry() {
    if (!name_.empty()) ::unlinkat(folder_fd_, name_.c_str(), 0);
  }
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;

  // Renames over `final_name`, replacing a file or link there (a folder there is an error).
  Status put_in_place(const std::string& final_name, const std::string& shown) {
    if (::renameat(folder_fd_, name_.c_str(), folder_fd_, final_name.c_str()) != 0)
      return os_error("replace " + shown, errno);
    name_.clear();
    return Status::success();
  }

 private:
  int folder_fd_;
  std::string name_;
};

Status write_file(ArchiveStream& stream, const ZipEntry& entry, const DirHandle& folder,
                  const std::string& name, const std::string& target, bool sync) {
  const std::string temp = temporary_name();
  UniqueFd fd(::openat(folder.fd(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error("create " + target, errno);
  PendingEntry pending(folder.fd(), temp);

  std::int64_t written = 0;
  Status copied = stream.read_data([&](const void* data, std::size_t size, std::int64_t offset) {
    if (offset != written && ::lseek(fd.get(), offset, SEEK_SET) < 0)
      return Status(os_error("seek in " + target, errno));
    written = offset + static_cast<std::int64_t>(size);
    if (Status ok = write_all(fd.get(), data, size); !ok)
      return Status(os_error("write " + target, ok.error().code));
    return Status::success();
  });
  if (!copied) return make_error(target + ": " + copied.error().message, copied.error().code);
  if (::ftruncate(fd.get(), written) != 0) return os_error("write " + target, errno);

  if (::fchmod(fd.get(), entry.mode & 0777) != 0) return os_error("set mode of " + target, errno);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
  (void)::futimens(fd.get(), times);  // best effort: the data is what counts
  if (sync && ::fsync(fd.get()) != 0) return os_error("flush " + target, errno);
  if (fd.close_now() != 0) return os_error("write " + target, errno);
  return pending.put_in_place(name, target);
}

Status write_link(const ZipEntry& entry, const DirHandle& folder, const std::string& name,
                  const std::string& target) {
  const std::string temp = temporary_name();
  if (::symlinkat(entry.link_target.c_str(), folder.fd(), temp.c_str()) != 0)
    return os_error("create link " + target, errno);
  PendingEntry pending(folder.fd(), temp);
  return pending.put_in_place(name, target);
}

}  // namespace

Status ZipArchive::extract_to(const std::filesystem::path& destination,
                              const ZipExtractOptions& options) const {
  auto targets = plan_entry_targets(entries_, options.placement);
  if (!targets) return targets.error();
  if (options.test_first) {
    if (Status tested = test(options.placement); !tested) return tested;
  }

  std::error_code ignored;
  std::filesystem::create_directories(destination, ignored);
  Result<DirHandle> root = DirHandle::open(destination);
  if (!root) return root.error();
  FolderWalker walker(std::move(*root));

  Utf8Locale utf8;
  Result<ArchiveStream> stream = ArchiveStream::open(fd_.get());
  if (!stream) return stream.error();
  std::vector<std::pair<std::string, unsigned>> folder_modes;
  for (std::size_t i = 0;; ++i) {
    ZipEntry entry;
    Result<bool> more = stream->next(&entry);
    if (!more) return more.error();
    if (!*more) break;
    // The listing was read from this same file; a change since then is a failure, not a guess.
    if (i >= entries_.size() || entry.name != entries_[i].name || entry.kind != entries_[i].kind)
      return make_error("the archive changed while it was unpacked");
    if (!(*targets)[i]) continue;
    const std::string& target = *(*targets)[i];

    if (entry.kind == ZipEntryKind::folder) {
      Result<const DirHandle*> made = walker.folder(target, true);
      if (!made) return made.error();
      folder_modes.emplace_back(target, entry.mode & 0777);
    } else {
      const auto [parent, name] = split_parent(target);
      Result<const DirHandle*> folder = walker.folder(parent, true);
      if (!folder) return folder.error();
      Status written = entry.kind == ZipEntryKind::symlink
                           ? write_link(entry, **folder, name, target)
                           : write_file(*stream, entry, **folder, name, target, options.sync_files);
      if (!written) return written;
    }
    if (options.progress) options.progress(i, entries_.size());
  }

  // Folder modes last, deepest first, so a folder stored read-only still took its contents.
  for (auto it = folder_modes.rbegin(); it != folder_modes.rend(); ++it) {
    Result<const DirHandle*> folder = walker.folder(it->first, false);
    if (!folder) return folder.error();
    if (::fchmod((*folder)->fd(), it->second) != 0)
      return os_error("set mode of " + it->first, errno);
  }
  return Status::success();
}

}  // namespace lumo
