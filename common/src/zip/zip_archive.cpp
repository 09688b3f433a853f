#include "zip/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "posix/errno_text.h"
#include "utf8_locale.h"
#include "zip/archive_stream.h"

namespace lumo {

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
    if (!(*targets)[i]) continue;
    const ZipEntry& entry = entries_[i];
    if (entry.encrypted)
      return zip_failure(ZipFault::encrypted, entry.name, "encrypted entry (password required)");
    if (entry.kind == ZipEntryKind::file && !readable_method(entry.method))
      return zip_failure(ZipFault::unsupported_method, entry.name,
                         entry.method == "deflation-64-bit" ? "Deflate64" : entry.method);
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
