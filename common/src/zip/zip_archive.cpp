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
#include "zip/zip_directory.h"

namespace lumo {
namespace {

// How many entries the end records declare, so the list is allocated once instead of growing by
// doubling; 0 when they cannot be read. Only a hint: the list holds what the reader finds, and the
// count is capped by what the file could hold and by a number past which doubling costs little
// next to the list itself.
std::size_t declared_entry_count(int fd, std::uint64_t file_size) {
  constexpr std::uint64_t kSmallestCentralEntry = 46;
  constexpr std::uint64_t kMostReserved = 256 * 1024;
  Result<std::optional<ZipDirectory>> directory = find_zip_directory(fd, file_size);
  if (!directory || !*directory) return 0;
  return static_cast<std::size_t>(
      std::min({(*directory)->entries, file_size / kSmallestCentralEntry, kMostReserved}));
}

}  // namespace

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
  const auto fail = [failure](ZipFault fault, Error error) {
    if (failure != nullptr) *failure = zip_failure(fault, "", error.message, error.code);
    return error;
  };
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos)
    return fail(ZipFault::write_failed, os_error("open " + text, EINVAL));
  UniqueFd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(ZipFault::write_failed, os_error("open " + text, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return fail(ZipFault::write_failed, os_error("stat " + text, errno));
  if (!S_ISREG(info.st_mode))
    return fail(ZipFault::not_zip,
                os_error("open " + text, S_ISDIR(info.st_mode) ? EISDIR : EINVAL));

  ZipArchive archive(std::move(fd), path);
  archive.windows_ = windows;
  archive.entries_.reserve(
      declared_entry_count(archive.fd_.get(), static_cast<std::uint64_t>(info.st_size)));
  Utf8Locale utf8;
  Result<ArchiveStream> stream = ArchiveStream::open(archive.fd_.get(), archive.windows_);
  if (!stream) return fail(ZipFault::not_zip, stream.error());
  for (;;) {
    ZipEntry entry;
    Result<bool> more = stream->next(&entry);
    if (!more) return fail(ZipFault::not_zip, more.error());
    if (!*more) break;
    archive.entries_.push_back(std::move(entry));
  }
  return archive;
}

ZipStatus ZipArchive::check_safety(const ZipPlacement& placement) const {
  auto targets = plan_entry_targets(entries_, placement);
  if (!targets) {
    const std::string& text = targets.error().message;
    // plan_entry_targets says "entry <name>: <why>".
    const std::size_t colon = text.rfind(": ");
    std::string name = text.starts_with("entry ") && colon != std::string::npos
                           ? text.substr(6, colon - 6)
                           : std::string();
    return zip_failure(ZipFault::unsafe_entry, std::move(name),
                       colon != std::string::npos ? text.substr(colon + 2) : text);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!targets->placed(i)) continue;
    const ZipEntry& entry = entries_[i];
    if (entry.encrypted)
      return zip_failure(ZipFault::encrypted, entry.name, "encrypted entry (password required)");
    if (entry.kind == ZipEntryKind::file && !readable_method(entry.method))
      return zip_failure(
          ZipFault::unsupported_method, entry.name,
          entry.method == "deflation-64-bit" ? "Deflate64" : std::string(entry.method));
  }
  return ZipStatus::success();
}

std::uint64_t ZipArchive::unpacked_size(const ZipPlacement& placement) const {
  std::uint64_t total = 0;
  for (const ZipEntry& entry : entries_) {
    if (entry.kind != ZipEntryKind::file) continue;
    if (placement && !placement(entry)) continue;
    total += entry.size;
  }
  return total;
}

ZipStatus ZipArchive::test(const ZipPlacement& placement) const {
  if (ZipStatus safe = check_safety(placement); !safe) return safe;
  Utf8Locale utf8;
  Result<ArchiveStream> stream = ArchiveStream::open(fd_.get(), windows_);
  if (!stream) return zip_failure(ZipFault::not_zip, "", stream.error().message);
  for (;;) {
    ZipEntry entry;
    Result<bool> more = stream->next(&entry);
    if (!more) return zip_failure(ZipFault::damaged, entry.name, more.error().message);
    if (!*more) return ZipStatus::success();
    std::uint64_t seen = 0;
    const auto count = [&](const void*, std::size_t size, std::int64_t offset) {
      seen = static_cast<std::uint64_t>(offset) + size;
      if (seen > entry.size) return Status(make_error("larger than its declared size"));
      return Status::success();
    };
    if (Status read = stream->read_data(count); !read)
      return zip_failure(ZipFault::damaged, entry.name, read.error().message, read.error().code);
  }
}

}  // namespace lumo
