#include "zip/archive_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "posix/errno_text.h"
#include "zip/cp437.h"

namespace lumo {
namespace {

constexpr std::size_t kReadBlock = 128 * 1024;

ZipEntryKind kind_of(mode_t type) {
  switch (type) {
    case AE_IFREG:
      return ZipEntryKind::file;
    case AE_IFDIR:
      return ZipEntryKind::folder;
    case AE_IFLNK:
      return ZipEntryKind::symlink;
    default:
      return ZipEntryKind::other;
  }
}

// The ZIP reader names the entry's method in its format name: "ZIP 2.0 (deflation)". Entries keep
// the name as a view of this table (a string each would cost 70,000 of them in an archive of
// that many entries); a name the table lacks becomes "unknown".
std::string_view method_of(const char* format_name) {
  static constexpr std::string_view kNames[] = {
      "uncompressed", "shrinking", "reduced-1", "reduced-2",     "reduced-3",
      "reduced-4",    "imploded",  "reserved",  "deflation",     "deflation-64-bit",
      "ibm-terse",    "bzip2",     "lzma",      "ibm-terse-new", "ibm-lz777",
      "zstd",         "xz",        "jpeg",      "wav-pack",      "ppmd-1",
      "ppmd8",        "aes"};
  const std::string_view text = format_name != nullptr ? format_name : "";
  const std::size_t open = text.rfind('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return "unknown";
  const std::string_view name = text.substr(open + 1, close - open - 1);
  for (const std::string_view known : kNames) {
    if (name == known) return known;
  }
  return "unknown";
}

}  // namespace

// The file libarchive reads: the real file up to the directory, then the current window's records
// in the directory's place, then end records naming only them. Without a directory libarchive
// would use, it is the real file as it is.
struct ArchiveStream::Source {
  int fd = -1;
  std::uint64_t file_size = 0;
  std::optional<ZipDirectory> directory;
  std::vector<DirectoryWindow> windows;
  std::size_t next_window = 0;

  std::uint64_t front = 0;  // [0, front): the real file
  DirectoryWindow window;   // [front, front + window.size): the window's records
  std::string tail;         // then the end records
  std::uint64_t position = 0;
  std::vector<char> block = std::vector<char>(kReadBlock);

  std::uint64_t size() const { return front + window.size + tail.size(); }

  // Shows the next window; false when every window was shown.
  bool advance() {
    if (!directory) {
      if (next_window++ > 0) return false;
      front = file_size;
      return true;
    }
    if (next_window >= windows.size()) return false;
    window = windows[next_window++];
    front = directory->start;
    tail = window_end_records(*directory, window);
    position = 0;
    return true;
  }

  static la_ssize_t read(struct archive* a, void* data, const void** out) {
    Source& self = *static_cast<Source*>(data);
    const std::uint64_t records_end = self.front + self.window.size;
    const std::uint64_t at = self.position;
    if (at >= records_end) {
      if (at >= self.size()) return 0;
      *out = self.tail.data() + (at - records_end);
      const std::uint64_t length = self.size() - at;
      self.position += length;
      return static_cast<la_ssize_t>(length);
    }
    const std::uint64_t in_file = at < self.front ? at : self.window.offset + (at - self.front);
    const std::uint64_t left = at < self.front ? self.front - at : records_end - at;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadBlock));
    ssize_t got = 0;
    do {
      got = ::pread(self.fd, self.block.data(), want, static_cast<off_t>(in_file));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      archive_set_error(a, errno, "read: %s", errno_description(errno).c_str());
      return -1;
    }
    self.position += static_cast<std::uint64_t>(got);
    *out = self.block.data();
    return got;
  }

  static la_int64_t seek(struct archive*, void* data, la_int64_t offset, int whence) {
    Source& self = *static_cast<Source*>(data);
    const auto base = static_cast<la_int64_t>(whence == SEEK_SET   ? 0
                                              : whence == SEEK_CUR ? self.position
                                                                   : self.size());
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base))
      return ARCHIVE_FATAL;
    self.position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
  }

  static la_int64_t skip(struct archive*, void* data, la_int64_t request) {
    Source& self = *static_cast<Source*>(data);
    const std::uint64_t left = self.position < self.size() ? self.size() - self.position : 0;
    const std::uint64_t step =
        request > 0 ? std::min(left, static_cast<std::uint64_t>(request)) : 0;
    self.position += step;
    return static_cast<la_int64_t>(step);
  }
};

Result<ArchiveStream> ArchiveStream::open(int fd, const WindowLimits& limits) {
  auto source = std::make_unique<Source>();
  source->fd = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error("stat", errno);
  source->file_size = static_cast<std::uint64_t>(info.st_size);
  Result<std::optional<ZipDirectory>> directory = find_zip_directory(fd, source->file_size);
  if (!directory)
    return make_error("not a ZIP archive: " + directory.error().message, directory.error().code);
  source->directory = std::move(*directory);
  if (source->directory) {
    auto windows = cut_zip_directory(fd, *source->directory, limits);
    if (!windows)
      return make_error("not a ZIP archive: " + windows.error().message, windows.error().code);
    source->windows = std::move(*windows);
  }
  source->advance();
  ArchiveStream stream(std::move(source));
  if (Status opened = stream.open_window(); !opened) return opened.error();
  return stream;
}

ArchiveStream::ArchiveStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}

Status ArchiveStream::open_window() {
  if (archive_ != nullptr) archive_read_free(archive_);
  archive_ = archive_read_new();
  if (archive_ == nullptr) return make_error("out of memory", ENOMEM);
  // Both ZIP readers: the one that reads the central directory wins on a seekable file.
  archive_read_support_format_zip(archive_);
  archive_read_set_callback_data(archive_, source_.get());
  archive_read_set_read_callback(archive_, &Source::read);
  archive_read_set_seek_callback(archive_, &Source::seek);
  archive_read_set_skip_callback(archive_, &Source::skip);
  if (archive_read_open1(archive_) != ARCHIVE_OK) return failure("not a ZIP archive");
  return Status::success();
}

ArchiveStream::ArchiveStream(ArchiveStream&& other) noexcept
    : source_(std::move(other.source_)), archive_(std::exchange(other.archive_, nullptr)) {}

ArchiveStream::~ArchiveStream() {
  if (archive_ != nullptr) archive_read_free(archive_);
}

Error ArchiveStream::failure(const std::string& what) const {
  const char* text = archive_error_string(archive_);
  const int code = archive_errno(archive_);
  return make_error(what + ": " + (text != nullptr ? text : "unknown error"),
                    code > 0 && code < 4096 ? code : 0);
}

Result<bool> ArchiveStream::next(ZipEntry* out) {
  struct archive_entry* entry = nullptr;
  int rc = archive_read_next_header(archive_, &entry);
  while (rc == ARCHIVE_EOF) {
    if (!source_->advance()) return false;
    if (Status opened = open_window(); !opened) return opened.error();
    rc = archive_read_next_header(archive_, &entry);
  }
  // A warning here only says a name could not be converted; the stored bytes are kept.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return failure("cannot read entry");
  const char* name = archive_entry_pathname(entry);
  out->name = zip_name_as_utf8(name != nullptr ? name : "");
  out->kind = kind_of(archive_entry_filetype(entry));
  out->size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                  ? static_cast<std::uint64_t>(archive_entry_size(entry))
                  : 0;
  out->mode = archive_entry_perm(entry) & 07777;
  const char* target = archive_entry_symlink(entry);
  out->link_target = zip_name_as_utf8(target != nullptr ? target : "");
  out->mtime = archive_entry_mtime(entry);
  out->encrypted = archive_entry_is_encrypted(entry) != 0;
  out->method = method_of(archive_format_name(archive_));
  return true;
}

Status ArchiveStream::read_data(const Sink& sink) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(archive_, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return Status::success();
    // A CRC or size mismatch shows up as a warning at the end of the data: it is a failure here.
    if (rc != ARCHIVE_OK) return failure("damaged data");
    if (size > 0) {
      if (Status ok = sink(block, size, offset); !ok) return ok;
    }
  }
}

}  // namespace lumo
