#include "zip/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "posix/errno_text.h"
#include "utf8_locale.h"
#include "zip/archive_stream.h"

namespace lumo {

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos) return os_error("open " + text, EINVAL);
  UniqueFd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return os_error("open " + text, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error("stat " + text, errno);
  if (!S_ISREG(info.st_mode))
    return os_error("open " + text, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);

  ZipArchive archive(std::move(fd), path);
  Utf8Locale utf8;
  Result<ArchiveStream> stream = ArchiveStream::open(archive.fd_.get());
  if (!stream) return stream.error();
  for (;;) {
    ZipEntry entry;
    Result<bool> more = stream->next(&entry);
    if (!more) return more.error();
    if (!*more) break;
    archive.entries_.push_back(std::move(entry));
  }
  return archive;
}

Status ZipArchive::check_safety(const ZipPlacement& placement) const {
  auto targets = plan_entry_targets(entries_, placement);
  if (!targets) return targets.error();
  return Status::success();
}

Status ZipArchive::test(const ZipPlacement& placement) const {
  if (Status safe = check_safety(placement); !safe) return safe;
  Utf8Locale utf8;
  Result<ArchiveStream> stream = ArchiveStream::open(fd_.get());
  if (!stream) return stream.error();
  const auto ignore = [](const void*, std::size_t, std::int64_t) { return Status::success(); };
  for (;;) {
    ZipEntry entry;
    Result<bool> more = stream->next(&entry);
    if (!more) return more.error();
    if (!*more) return Status::success();
    if (Status read = stream->read_data(ignore); !read)
      return make_error("entry " + entry.name + ": " + read.error().message, read.error().code);
  }
}

}  // namespace lumo
