// An append-only list of records for a run that must remember something per item of a count it
// does not bound (an archive of a million entries), with memory that does not grow with it: the
// records stay in a small buffer until it fills, then go to a temporary file beneath a folder
// handle that has no name (O_TMPFILE, or a temporary name removed at once where the file system
// has no such files, as FAT cards), so nothing is left behind whatever ends the run. Records are
// read forward and backward from any record's edge through a small read window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/disk.h"
#include "result.h"
#include "unique_fd.h"

namespace lumo {

class SpillLog {
 public:
  static constexpr std::size_t kDefaultMemory = 256 * 1024;

  // Spills into a file made in the open folder `dir_fd` (kept open by the caller) once `memory`
  // bytes of records are held; every write of the file goes through `disk`.
  explicit SpillLog(int dir_fd, Disk& disk = real_disk(), std::size_t memory = kDefaultMemory);
  SpillLog(const SpillLog&) = delete;
  SpillLog& operator=(const SpillLog&) = delete;

  // Adds a record at the end. Fails (errno in the error) when the file cannot be made or written.
  Status append(std::string_view record);

  // The position past the last record; 0 is the start of the first.
  std::uint64_t end() const { return spilled_ + memory_.size(); }
  std::uint64_t records() const { return records_; }
  // Whether part of the records went to the file.
  bool spilled() const { return file_.valid(); }

  // Reads the record that starts at `at` into `record` and moves `at` past it; false at the end.
  Result<bool> next(std::uint64_t& at, std::string& record);
  // Reads the record that ends at `at` into `record` and moves `at` to its start; false at the
  // start.
  Result<bool> previous(std::uint64_t& at, std::string& record);

 private:
  Status spill(const char* data, std::size_t size);
  Status make_file();
  // `size` bytes from position `at` (all within one record, or its length fields); `backward`
  // fills the window towards lower positions.
  Status read(std::uint64_t at, char* out, std::size_t size, bool backward);

  int dir_fd_;
  Disk& disk_;
  std::size_t limit_;
  std::string memory_;  // the records after the first `spilled_` bytes
  UniqueFd file_;       // the first `spilled_` bytes
  std::uint64_t spilled_ = 0;
  std::uint64_t records_ = 0;
  std::string window_;  // bytes of the file from `window_at_`
  std::uint64_t window_at_ = 0;
};

}  // namespace lumo
