#include "zip/archive_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

Result<ArchiveStream> ArchiveStream::open(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return os_error("seek", errno);
  struct archive* a = archive_read_new();
  if (a == nullptr) return make_error("out of memory", ENOMEM);
  ArchiveStream stream(a);
  // Both ZIP readers: the one that reads the central directory wins on a seekable file.
  archive_read_support_format_zip(a);
  if (archive_read_open_fd(a, fd, kReadBlock) != ARCHIVE_OK)
    return stream.failure("not a ZIP archive");
  return stream;
}

ArchiveStream::ArchiveStream(ArchiveStream&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)) {}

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
  const int rc = archive_read_next_header(archive_, &entry);
  if (rc == ARCHIVE_EOF) return false;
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
