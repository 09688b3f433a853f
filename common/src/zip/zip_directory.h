// Where a ZIP archive's central directory lies, and how it is cut into windows of a bounded number
// of entries. libarchive reads a seekable archive's whole directory into memory (one record per
// entry) before it hands out the first entry; ArchiveStream shows it one window at a time instead.
// Only the end records and each directory record's signature and length are read here: names,
// kinds, sizes and data are libarchive's alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace lumo {

struct ZipDirectory {
  std::uint64_t start = 0;            // where the first record lies in the file
  std::uint64_t size = 0;             // bytes of records
  std::uint64_t entries = 0;          // as declared (modulo 65,536 in an archive without ZIP64)
  std::uint64_t declared_offset = 0;  // the start the end record states (less with data in front)
  bool zip64 = false;                 // the archive's ZIP64 end records are the ones that count
};

// The directory as libarchive's seekable reader finds it: the last end record in the file's final
// 16 KiB, with the same sanity checks (and the ZIP64 records where their locator precedes it).
// Nothing when the reader would not take the archive that way (it then reads the file front to
// back, keeping nothing per entry); an error when the end records point at no directory.
Result<std::optional<ZipDirectory>> find_zip_directory(int fd, std::uint64_t file_size);

// A run of whole directory records.
struct DirectoryWindow {
  std::uint64_t offset = 0;  // in the file
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

struct WindowLimits {
  std::uint64_t entries = 4096;
  std::uint64_t bytes = 2 * 1024 * 1024;  // a window holds at least one record however long
};

// Cuts the directory into windows that tile it exactly; fails when a record's signature is wrong,
// a record runs past the directory, or the records do not add up to the declared count and size.
// An empty directory gives one empty window.
Result<std::vector<DirectoryWindow>> cut_zip_directory(int fd, const ZipDirectory& directory,
                                                       const WindowLimits& limits);

// The end records of an archive whose directory is only `window`, placed at the real directory's
// start: ZIP64 records where the archive has them, then the end record, naming the declared
// offset so that libarchive's correction for data in front of the archive comes out the same.
std::string window_end_records(const ZipDirectory& directory, const DirectoryWindow& window);

}  // namespace lumo
