/*
 * Opens a ZIP file and runs the passes that only read it: listing, the safety check and the full
 * test read. Each pass opens a new ArchiveStream on the same descriptor with the stored window
 * limits, so no pass keeps anything per entry for another. Every pass holds a Utf8Locale while it
 * reads, so entry names come out as UTF-8.
 */
#include "zip/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "posix/errno_text.h"
#include "utf8_locale.h"
#include "zip/archive_stream.h"
#include "zip/zip_check.h"

namespace lumo {

// setenv with 0 as its last argument also keeps a TZ that appears between the check and the call,
// and tzset loads the zone now rather than at the first mktime.
void load_time_zone_once() {
  if (std::getenv("TZ") == nullptr) (void)::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  return open(path, nullptr);
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path, ZipFailure* failure) {
  return open(path, failure, WindowLimits{});
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path, ZipFailure* failure,
                                    const WindowLimits& windows) {
  // Fills *failure only when the caller passed one and returns the error unchanged, so each early
  // return both reports the fault kind and becomes the Result's error.
  const auto fail = [failure](ZipFault fault, Error error) {
    if (failure != nullptr) *failure = zip_failure(fault, "", error.message, error.code);
    return error;
  };
  const std::string& text = path.native();
  // c_str() would cut a path at an embedded NUL and name another file, so such a path is refused
  // as EINVAL before open.
  if (text.find('\0') != std::string::npos)
    return fail(ZipFault::write_failed, os_error("open " + text, EINVAL));
  // O_NONBLOCK keeps open from waiting on a FIFO; the S_ISREG check below then refuses it.
  UniqueFd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(ZipFault::write_failed, os_error("open " + text, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return fail(ZipFault::write_failed, os_error("stat " + text, errno));
  // A folder reports EISDIR and any other non-regular file reports EINVAL, both as not_zip rather
  // than write_failed.
  if (!S_ISREG(info.st_mode))
    return fail(ZipFault::not_zip,
                os_error("open " + text, S_ISDIR(info.st_mode) ? EISDIR : EINVAL));

  ZipArchive archive(std::move(fd), path);
  // Set before stream() below, which reads windows_.
  archive.windows_ = windows;
  // The end records and the directory's first window are read now, so a file that is no ZIP
  // archive fails here; an entry that cannot be read fails the pass that reaches it.
  Utf8Locale utf8;
  if (Result<ArchiveStream> entries = archive.stream(); !entries)
    return fail(ZipFault::not_zip, entries.error());
  return archive;
}

Result<ArchiveStream> ZipArchive::stream() const {
  return ArchiveStream::open(fd_.get(), windows_);
}

// Ends with success at the last entry or as soon as visit returns false; a header that cannot be
// read ends it as not_zip.
ZipStatus ZipArchive::for_each_entry(const std::function<bool(const ZipEntry&)>& visit) const {
  Utf8Locale utf8;
  Result<ArchiveStream> entries = stream();
  if (!entries)
    return zip_failure(ZipFault::not_zip, "", entries.error().message, entries.error().code);
  ZipEntry entry;
  for (;;) {
    Result<bool> more = entries->next(&entry);
    if (!more) return zip_failure(ZipFault::not_zip, "", more.error().message, more.error().code);
    if (!*more || !visit(entry)) return ZipStatus::success();
  }
}

ZipStatus ZipArchive::check_safety(const ZipPlacement& placement) const {
  Utf8Locale utf8;
  ArchiveCheck checked;
  // No card destination is given, so only the archive's own rules run and the filled ArchiveCheck
  // is dropped.
  return check_archive([this] { return stream(); }, placement, std::nullopt, &checked);
}

ZipStatus ZipArchive::test(const ZipPlacement& placement) const {
  // Names and links are checked before any data is decompressed.
  if (ZipStatus safe = check_safety(placement); !safe) return safe;
  return read_every_entry();
}

ZipStatus ZipArchive::read_every_entry() const {
  Utf8Locale utf8;
  Result<ArchiveStream> entries = stream();
  if (!entries) return zip_failure(ZipFault::not_zip, "", entries.error().message);
  ZipEntry entry;
  for (;;) {
    Result<bool> more = entries->next(&entry);
    // next() leaves entry as it was when it fails, so the name reported is the previous entry's,
    // or empty for the first.
    if (!more) return zip_failure(ZipFault::damaged, entry.name, more.error().message);
    if (!*more) return ZipStatus::success();
    std::uint64_t seen = 0;
    // seen is the end of each block: 4096 bytes at offset 8192 give 12288, which must not pass
    // entry.size. An entry whose size libarchive did not set has size 0, so any block of data
    // fails it.
    const auto count = [&](const void*, std::size_t size, std::int64_t offset) {
      seen = static_cast<std::uint64_t>(offset) + size;
      if (seen > entry.size) return Status(make_error("larger than its declared size"));
      return Status::success();
    };
    if (Status read = entries->read_data(count); !read)
      return zip_failure(ZipFault::damaged, entry.name, read.error().message, read.error().code);
  }
}

}  // namespace lumo
