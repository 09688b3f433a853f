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

namespace lumo {
namespace {

std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// How many entries the end-of-archive record (ZIP64's where there is one) declares, so the list
// is allocated once instead of growing by doubling; 0 when it cannot be read. Only a hint: the
// list holds what the reader finds, and the count is capped by what the file before the record
// could hold and by a number past which doubling costs little next to the list itself.
std::size_t declared_entry_count(int fd, std::uint64_t file_size) {
  constexpr std::uint64_t kEndRecord = 22;
  constexpr std::uint64_t kLongestComment = 0xFFFF;
  constexpr std::uint64_t kSmallestCentralEntry = 46;
  constexpr std::uint64_t kMostReserved = 256 * 1024;
  if (file_size < kEndRecord) return 0;
  const std::uint64_t tail = std::min(file_size, kEndRecord + kLongestComment);
  std::vector<unsigned char> buffer(tail);
  const auto start = static_cast<off_t>(file_size - tail);
  if (::pread(fd, buffer.data(), buffer.size(), start) != static_cast<ssize_t>(buffer.size()))
    return 0;
  std::uint64_t count = 0;
  std::uint64_t before = 0;  // bytes of the file before the end record
  for (std::uint64_t at = tail - kEndRecord + 1; at-- > 0;) {
    const unsigned char* end = buffer.data() + at;
    if (std::memcmp(end, "PK\x05\x06", 4) != 0) continue;
    count = little_endian(end + 10, 2);
    before = file_size - tail + at;
    // ZIP64: the locator right before the record points at the ZIP64 end record.
    if (count == 0xFFFF && at >= 20 && std::memcmp(end - 20, "PK\x06\x07", 4) == 0) {
      unsigned char record[40];
      const std::uint64_t offset = little_endian(end - 20 + 8, 8);
      if (offset < file_size &&
          ::pread(fd, record, sizeof record, static_cast<off_t>(offset)) ==
              static_cast<ssize_t>(sizeof record) &&
          std::memcmp(record, "PK\x06\x06", 4) == 0)
        count = little_endian(record + 32, 8);
    }
    break;
  }
  return static_cast<std::size_t>(std::min({count, before / kSmallestCentralEntry, kMostReserved}));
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
  archive.entries_.reserve(
      declared_entry_count(archive.fd_.get(), static_cast<std::uint64_t>(info.st_size)));
  Utf8Locale utf8;
  Result<ArchiveStream> stream = ArchiveStream::open(archive.fd_.get());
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
  Result<ArchiveStream> stream = ArchiveStream::open(fd_.get());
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
