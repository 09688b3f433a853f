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

#include "posix/dir_handle.h"
#include "posix/errno_text.h"
#include "posix/folder_stack.h"
#include "posix/write_all.h"
#include "sys_path.h"
#include "unique_fd.h"
#include "utf8_text.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr int kOutputBlock = 64 * 1024;

// Entry names are UTF-8 with "/" as the only separator.
std::string entry_text(std::string_view name) {
  std::string text = lossy_utf8(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A listed file, opened so that a pipe or a device swapped in after the listing can never block
// the worker.
Result<UniqueFd> open_item(const FolderItem& item) {
  UniqueFd fd(
      ::openat(item.dir_fd, item.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_error(item.entry_name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(item.entry_name, errno);
  if (!S_ISREG(st.st_mode)) return make_error(item.entry_name + ": no longer a file");
  return fd;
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
  return write_all(fd_, data, size);
}

Status walk_folder(const fs::path& dir, const fs::path& base, const FolderVisitor& visitor) {
  const auto checked = SysPath::from(dir);
  if (!checked) return nul_in_path();
  auto top = DirHandle::open(checked->path());
  if (!top) return os_error(dir.string(), top.error().code);
  auto started = FolderStack::start(std::move(*top), FolderStack::Links::Follow);
  if (!started) return started.error();
  FolderStack stack = std::move(*started);
  std::string prefix = relative_prefix(dir, base);
  std::vector<std::size_t> prefix_lengths;  // the prefix of each folder above the deepest
  while (!stack.empty()) {
    const ListedName* entry = stack.next_name();
    if (entry == nullptr) {
      if (stack.depth() == 1) break;
      if (Status s = stack.pop(); !s) return s;
      prefix.resize(prefix_lengths.back());
      prefix_lengths.pop_back();
      continue;
    }
    const int dir_fd = stack.fd();
    FolderItem item;
    item.dir_fd = dir_fd;
    item.name = entry->name;
    struct stat st {};
    if (::fstatat(dir_fd, entry->name.c_str(), &st, 0) != 0) {
      const int err = errno;
      // A dangling link is left out; anything else that cannot be read fails the walk.
      struct stat lst {};
      if (::fstatat(dir_fd, entry->name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(lst.st_mode))
        continue;
      return os_error(prefix + entry_text(entry->name), err);
    }
    if (S_ISREG(st.st_mode)) {
      item.entry_name = prefix + entry_text(entry->name);
      item.size = static_cast<std::uint64_t>(st.st_size);
      if (Status s = visitor(item); !s) return s;
    } else if (S_ISDIR(st.st_mode)) {
      if (stack.on_branch(folder_id(st))) continue;  // link cycle
      item.is_dir = true;
      item.entry_name = prefix + entry_text(entry->name) + "/";
      if (Status s = visitor(item); !s) return s;
      if (Status s = stack.push(entry->name); !s) return s;
      prefix_lengths.push_back(prefix.size());
      prefix = std::move(item.entry_name);
    }
  }
  return Status::success();
}

Status check_folder_archivable(const fs::path& folder) {
  return walk_folder(folder, folder, [](const FolderItem& item) -> Status {
    if (item.is_dir) return Status::success();
    if (item.size > kMaxZipEntrySize) return too_large();
    auto fd = open_item(item);
    if (!fd) return fd.error();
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
  const auto checked = SysPath::from(path);
  if (!checked) return nul_in_path();
  const UniqueFd fd(::open(checked->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_error(path.string(), errno);
  return add_file(entry_name, fd.get(), path.string());
}

Status ZipWriter::add_file(const std::string& entry_name, int fd, const std::string& shown) {
  Impl& m = *impl_;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(shown, errno);
  if (!S_ISREG(st.st_mode)) return make_error(shown + ": not a file");
  const auto listed = static_cast<std::uint64_t>(st.st_size);
  if (listed > kMaxZipEntrySize) return too_large();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  LocaleScope scope(m.utf8.get());
  // No length in the entry's header: the data is followed by its sizes, so the bytes copied are
  // whatever the file holds up to its end, which may be more than it had when it was listed (a
  // file still being written, a special file that reports no length).
  auto e = m.new_entry(entry_name, false, 0);
  archive_entry_unset_size(e.get());
  if (archive_write_header(m.a, e.get()) != ARCHIVE_OK) return m.archive_error(entry_name);
  // An entry given up half-way is still closed, so the writer lets go of its compressor; the
  // archive is unusable from here on and the caller drops it.
  const auto give_up = [&m](Error error) {
    (void)archive_write_finish_entry(m.a);
    return error;
  };
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(fd, m.buffer.data(), m.buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(os_error(shown, errno));
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > kMaxZipEntrySize) return give_up(too_large());
    if (archive_write_data(m.a, m.buffer.data(), static_cast<std::size_t>(n)) != n)
      return give_up(m.archive_error(entry_name));
  }
  if (copied < listed) return give_up(make_error(shown + ": file shrank while being archived"));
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
    auto fd = open_item(item);
    if (!fd) return fd.error();
    return writer.add_file(item.entry_name, fd->get(), item.entry_name);
  });
}

Status write_folder_zip(const fs::path& folder, ArchiveSink& sink) {
  auto writer = ZipWriter::open(sink);
  if (!writer) return writer.error();
  if (Status s = add_dir_to_zip(**writer, folder, folder); !s) return s;
  return (*writer)->finish();
}

}  // namespace lumo
