// The built-in ZIP reader: lists, tests and unpacks an archive without outside tools.
//
// Unpacking keeps everything inside the destination: names that are absolute or climb with ".."
// are refused, a link is created only when its target stays inside, nothing is ever written through
// a link (neither one from the archive nor one already in the destination), and each file is
// written under a temporary name in its folder and renamed over the old one only once its data
// passed the CRC check, so a damaged entry never replaces a good file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "result.h"
#include "unique_fd.h"
#include "zip/zip_entry.h"

namespace lumo {

struct ZipExtractOptions {
  ZipPlacement placement;  // default: every entry under its stored name
  // Read every entry to its end and check its CRC before anything is written, so a damaged
  // archive changes nothing.
  bool test_first = false;
  // Flush each file to the card before it replaces the old one.
  bool sync_files = false;
  // Called after each unpacked (not skipped) entry with its index and the number of entries.
  std::function<void(std::size_t index, std::size_t count)> progress;
};

class ZipArchive {
 public:
  // Opens the file and reads its entry list. Fails when the file cannot be opened or is no ZIP
  // archive that can be read.
  static Result<ZipArchive> open(const std::filesystem::path& path);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The first entry that unpacking would refuse (see plan_entry_targets), if any.
  Status check_safety(const ZipPlacement& placement = {}) const;

  // Reads every entry to its end, checking sizes and CRCs, after checking the names.
  Status test(const ZipPlacement& placement = {}) const;

  // Unpacks into `destination` (created with its parents when missing). Modes stored with the
  // entries are applied once the data is written (file modes before each file is put in place,
  // folder modes after the last entry), without set-id bits. The first failure stops the run;
  // what was unpacked before it stays.
  Status extract_to(const std::filesystem::path& destination,
                    const ZipExtractOptions& options = {}) const;

 private:
  ZipArchive(UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;
  std::vector<ZipEntry> entries_;
};

}  // namespace lumo
