#include "archive/folder_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "sys_path.h"
#include "unique_fd.h"
#include "utf8_text.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr int kOutputBlock = 64 * 1024;

Error errno_error(const std::string& what, int err) {
  return make_error(what + ": " + std::strerror(err));
}

// Closes a descriptor on scope exit.

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

// Entry names are UTF-8 with "/" as the only separator.
std::string entry_text(std::string_view name) {
  std::string text = lossy_utf8(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Status walk(const fs::path& dir, const std::string& prefix, std::vector<DirId>& branch,
            const FolderVisitor& visitor) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return errno_error(dir.string(), errno);
  const int dir_fd = ::dirfd(handle.get());
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(handle.get());
    if (ent == nullptr) {
      if (errno != 0) return errno_error(dir.string(), errno);
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    FolderItem item;
    item.path = dir / std::string(name);
    struct stat st {};
    if (::fstatat(dir_fd, ent->d_name, &st, 0) != 0) {
      // A dangling link is left out; anything else that cannot be read fails the walk.
      struct stat lst {};
      if (::fstatat(dir_fd, ent->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode))
        continue;
      return errno_error(item.path.string(), errno);
    }
    if (S_ISREG(st.st_mode)) {
      item.entry_name = prefix + entry_text(name);
      item.size = static_cast<std::uint64_t>(st.st_size);
      if (Status s = visitor(item); !s) return s;
    } else if (S_ISDIR(st.st_mode)) {
      const DirId id{st.st_dev, st.st_ino};
      if (std::find(branch.begin(), branch.end(), id) != branch.end()) continue;  // link cycle
      item.is_dir = true;
      item.entry_name = prefix + entry_text(name) + "/";
      if (Status s = visitor(item); !s) return s;
      branch.push_back(id);
      Status s = walk(item.path, item.entry_name, branch, visitor);
      branch.pop_back();
      if (!s) return s;
    }
  }
  return Status::success();
}

std::string relative_prefix(const fs::path& dir, const fs::path& base) {
  const fs::path rel = dir.lexically_relative(base);
  if (rel.empty() || rel == ".") return {};
  return entry_text(rel.generic_string()) + "/";
}

Error nul_in_path() {
  return make_error("path holds a NUL byte");
}

Error too_large() {
  return make_error("Large file option has not been set");
}

// Makes the calling thread's character type UTF-8 while a libarchive call runs, where the system
// has such a locale; the writer's header charset option covers systems without one.
class Utf8Locale {
 public:
  Utf8Locale() {
    locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (locale_ == static_cast<locale_t>(0))
      locale_ = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
  }
  ~Utf8Locale() {
    if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
};

class LocaleScope {
 public:
  explicit LocaleScope(locale_t loc) {
    if (loc != static_cast<locale_t>(0)) previous_ = ::uselocale(loc);
  }
  ~LocaleScope() {
    if (previous_ != static_cast<locale_t>(0)) ::uselocale(previous_);
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

Status FdArchiveSink::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("write", errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::success();
}

Status walk_folder(const fs::path& dir, const fs::path& base, const FolderVisitor& visitor) {
  std::vector<DirId> branch;
  const auto checked = SysPath::from(dir);
  if (!checked) return nul_in_path();
  struct stat st {};
  if (::stat(checked->c_str(), &st) != 0) return errno_error(dir.string(), errno);
  branch.push_back(DirId{st.st_dev, st.st_ino});
  return walk(dir, relative_prefix(dir, base), branch, visitor);
}

Status check_folder_archivable(const fs::path& folder) {
  return walk_folder(folder, folder, [](const FolderItem& item) -> Status {
    if (item.is_dir) return Status::success();
    if (item.size > kMaxZipEntrySize) return too_large();
    const int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error(item.path.string(), errno);
    ::close(fd);
    return Status::success();
  });
}

struct ZipWriter::Impl {
  ArchiveSink* sink = nullptr;
  archive* a = nullptr;
  std::optional<Error> sink_error;
  Utf8Locale utf8;
  std::vector<char> buffer = std::vector<char>(kCopyBlock);
  bool finished = false;
  bool discard = false;

  ~Impl() {
    if (a != nullptr) {
      LocaleScope scope(utf8.get());
      // Not finished: nothing more may reach the sink, so a failed archive never gets its end
      // records and cannot pass for a complete one.
      if (!finished) discard = true;
      archive_write_free(a);
    }
  }

  Error archive_error(const std::string& what) const {
    if (sink_error) return *sink_error;
    const char* text = archive_error_string(a);
    return make_error(what + ": " + (text != nullptr ? text : "archive error"));
  }

  static la_ssize_t on_write(archive*, void* client, const void* data, size_t size) {
    auto* self = static_cast<Impl*>(client);
    if (self->discard) return -1;
    if (Status s = self->sink->write(data, size); !s) {
      self->sink_error = s.error();
      return -1;
    }
    return static_cast<la_ssize_t>(size);
  }

  std::unique_ptr<archive_entry, EntryDeleter> new_entry(const std::string& name, bool dir,
                                                         std::uint64_t size) const {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname_utf8(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), dir ? 0755 : 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
    // No time is set: the writer then stores the earliest DOS date, 1980-01-01 00:00:00, in every
    // time zone, and adds no extended timestamp that would carry a zone-dependent instant.
    return e;
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::~ZipWriter() = default;

Result<std::unique_ptr<ZipWriter>> ZipWriter::open(ArchiveSink& sink) {
  auto impl = std::make_unique<Impl>();
  impl->sink = &sink;
  LocaleScope scope(impl->utf8.get());
  impl->a = archive_write_new();
  if (impl->a == nullptr) return make_error("Cannot create the ZIP writer");
  archive* a = impl->a;
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:compression=deflate") != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:compression-level=6") != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a, kOutputBlock) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK) {
    return impl->archive_error("ZIP writer setup");
  }
  if (archive_write_open(a, impl.get(), nullptr, &Impl::on_write, nullptr) != ARCHIVE_OK)
    return impl->archive_error("ZIP writer open");
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(impl)));
}

Status ZipWriter::add_directory(const std::string& entry_name) {
  Impl& m = *impl_;
  LocaleScope scope(m.utf8.get());
  auto e = m.new_entry(entry_name, true, 0);
  if (archive_write_header(m.a, e.get()) != ARCHIVE_OK) return m.archive_error(entry_name);
  return Status::success();
}

Status ZipWriter::add_file(const std::string& entry_name, const fs::path& path) {
  Impl& m = *impl_;
  const auto checked = SysPath::from(path);
  if (!checked) return nul_in_path();
  const UniqueFd fd(::open(checked->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_error(path.string(), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_error(path.string(), errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxZipEntrySize) return too_large();
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  LocaleScope scope(m.utf8.get());
  auto e = m.new_entry(entry_name, false, size);
  if (archive_write_header(m.a, e.get()) != ARCHIVE_OK) return m.archive_error(entry_name);
  // Exactly the announced length goes in; a file that shrank meanwhile fails the archive.
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBlock));
    const ssize_t n = ::read(fd.get(), m.buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(path.string(), errno);
    }
    if (n == 0) return make_error(path.string() + ": file shrank while being archived");
    if (archive_write_data(m.a, m.buffer.data(), static_cast<std::size_t>(n)) != n)
      return m.archive_error(entry_name);
    left -= static_cast<std::uint64_t>(n);
  }
  if (archive_write_finish_entry(m.a) != ARCHIVE_OK) return m.archive_error(entry_name);
  return Status::success();
}

Status ZipWriter::finish() {
  Impl& m = *impl_;
  LocaleScope scope(m.utf8.get());
  m.finished = true;
  if (archive_write_close(m.a) != ARCHIVE_OK) return m.archive_error("ZIP writer close");
  return Status::success();
}

Status add_dir_to_zip(ZipWriter& writer, const fs::path& dir, const fs::path& base) {
  return walk_folder(dir, base, [&writer](const FolderItem& item) -> Status {
    if (item.is_dir) return writer.add_directory(item.entry_name);
    return writer.add_file(item.entry_name, item.path);
  });
}

Status write_folder_zip(const fs::path& folder, ArchiveSink& sink) {
  auto writer = ZipWriter::open(sink);
  if (!writer) return writer.error();
  if (Status s = add_dir_to_zip(**writer, folder, folder); !s) return s;
  return (*writer)->finish();
}

}  // namespace lumo
