// One pass over a ZIP archive through libarchive, from an open descriptor. Callers hold a
// Utf8Locale while they use it, so names come out as UTF-8.
//
// libarchive reads an archive's whole central directory before the first entry comes out (one
// record in memory per entry). The stream bounds that: it shows libarchive the archive as a file
// whose directory holds one window of entries at a time (the real file up to the directory, the
// window's records, end records naming just them), and moves on to the next window when one is
// done. Entries come out as libarchive orders them within a window (by where their data lies),
// window after window; every pass over the same file sees the same order.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "result.h"
#include "zip/zip_directory.h"
#include "zip/zip_entry.h"

namespace lumo {

class ArchiveStream {
 public:
  // Starts at the beginning of the file behind `fd` (which stays open and owned by the caller).
  // Fails with "not a ZIP archive: ..." when libarchive does not take the file or the directory
  // does not add up to what the end records declare.
  static Result<ArchiveStream> open(int fd, const WindowLimits& limits = {});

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
  struct Source;
  explicit ArchiveStream(std::unique_ptr<Source> source);
  // Opens libarchive on the next window.
  Status open_window();
  Error failure(const std::string& what) const;
  std::unique_ptr<Source> source_;  // what libarchive reads; its callbacks hold a pointer to it
  struct archive* archive_ = nullptr;
};

}  // namespace lumo
