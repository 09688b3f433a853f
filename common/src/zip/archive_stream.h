// One pass over a ZIP archive through libarchive, from an open descriptor. Callers hold a
// Utf8Locale while they use it, so names come out as UTF-8.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <functional>
#include <string>

#include "result.h"
#include "zip/zip_entry.h"

namespace lumo {

class ArchiveStream {
 public:
  // Starts at the beginning of the file behind `fd` (which stays open and owned by the caller).
  static Result<ArchiveStream> open(int fd);

  ArchiveStream(ArchiveStream&& other) noexcept;
  ArchiveStream& operator=(ArchiveStream&&) = delete;
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;
  ~ArchiveStream();

  // The next entry, or false at the end.
  Result<bool> next(ZipEntry* entry);

  // Hands the current entry's data to `sink` block by block (with each block's offset in the
  // file), up to its end; fails on damaged data, a wrong size or a CRC mismatch.
  using Sink = std::function<Status(const void* data, std::size_t size, std::int64_t offset)>;
  Status read_data(const Sink& sink);

 private:
  explicit ArchiveStream(struct archive* a) : archive_(a) {}
  Error failure(const std::string& what) const;
  struct archive* archive_;
};

}  // namespace lumo
