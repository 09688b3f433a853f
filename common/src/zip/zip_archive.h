// The built-in ZIP reader: lists, tests and unpacks an archive without outside tools.
//
// Unpacking keeps everything inside the destination: names that are absolute or climb with ".."
// are refused, a link is created only when its target, followed through the archive's links and
// those already on the card, stays inside, and nothing is ever written through or over a link
// already in the destination. Each file is written under a temporary name in its folder; only
// once every entry has been read whole (sizes and CRCs checked) are they put in place together
// (ReplaceBatch), so a damaged, encrypted or oversized archive, a card that fills up, or a rename
// or flush that fails half way through putting them in place leaves what was there as it was and
// removes what the run created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs/disk.h"
#include "fs/spill_log.h"
#include "result.h"
#include "unique_fd.h"
#include "zip/archive_stream.h"
#include "zip/zip_directory.h"
#include "zip/zip_entry.h"
#include "zip/zip_failure.h"

namespace lumo {

struct ZipExtractOptions {
  ZipPlacement placement;  // default: every entry under its stored name
  // Read every entry to its end and check its CRC before anything is written (a damaged archive
  // changes nothing either way; this only spares the card the writes).
  bool test_first = false;
  // Flush every file to the card before it is put in place (files that replace one are always
  // flushed first).
  bool sync_files = false;
  // Room kept free on the card beyond what the archive declares.
  std::uint64_t space_margin = 1024 * 1024;
  // The permission bits a file gets, from its path below the destination and its stored bits;
  // unset: the stored bits.
  std::function<unsigned(const std::string& target, unsigned stored)> file_mode;
  // Called after each unpacked (not skipped) entry with its index and the number of entries.
  std::function<void(std::size_t index, std::size_t count)> progress;
  // Every write, flush, close, rename and folder creation goes through this disk.
  Disk* disk = &real_disk();
  // The memory each of the run's lists (the items to put in place, the folders made) may hold
  // before it goes on in a file without a name in the destination, so that memory stays flat
  // whatever the count of entries.
  std::size_t spill_memory = SpillLog::kDefaultMemory;
};

// Entries without UTC time fields carry local DOS times, which the reader turns into seconds with
// mktime(). While TZ is unset, glibc looks at /etc/localtime again on every such call: four
// times per entry (both headers, on listing and again on unpacking), 280,000 path lookups for an
// archive of 70,000 entries. Naming that same file in TZ makes it load the zone once, with the
// same times. Programs call this at start, before any thread runs (setenv is not thread-safe);
// a TZ already set stays as it is. The price: a new /etc/localtime counts only after a restart.
void load_time_zone_once();

class ZipArchive {
 public:
  // Opens the file and checks it is a ZIP archive whose directory adds up. Fails when the file
  // cannot be opened or is no ZIP archive; entries are read only by the passes below (each reads
  // the archive again, so it keeps nothing per entry), and those fail on an entry that cannot be
  // read as "not a ZIP archive" before anything is written.
  static Result<ZipArchive> open(const std::filesystem::path& path);
  // The same, saying on failure whether the archive is unreadable or the file could not be opened.
  static Result<ZipArchive> open(const std::filesystem::path& path, ZipFailure* failure);
  // The same, reading the central directory in windows of other bounds (tests use small ones).
  static Result<ZipArchive> open(const std::filesystem::path& path, ZipFailure* failure,
                                 const WindowLimits& windows);

  // Hands every entry to `visit` in the reader's order (see ArchiveStream), without its data, until
  // `visit` returns false. Fails when an entry cannot be read.
  ZipStatus for_each_entry(const std::function<bool(const ZipEntry&)>& visit) const;

  // The first entry that unpacking would refuse by its name, kind, links, password or compression
  // method (see entry_target and check_entry_against_links), if any.
  ZipStatus check_safety(const ZipPlacement& placement = {}) const;

  // Reads every entry to its end, checking sizes and CRCs, after checking the names.
  ZipStatus test(const ZipPlacement& placement = {}) const;

  // Unpacks into `destination`. Everything is checked first (names, links against the card,
  // passwords, methods, free space); the destination and its missing parents are made only then,
  // and removed again when the run fails or unpacks nothing. Modes stored with the entries are
  // applied without set-id bits (folder modes last). Links are made after every file is in place.
  ZipStatus extract_to(const std::filesystem::path& destination,
                       const ZipExtractOptions& options = {}) const;

  // The same below the open folder `folder_fd` (not taken over): the destination is that folder
  // reached through `missing`, names of folders that do not exist yet.
  ZipStatus extract_into(int folder_fd, const std::vector<std::string>& missing,
                         const ZipExtractOptions& options = {}) const;

 private:
  ZipArchive(UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  Result<ArchiveStream> stream() const;
  // test() once the names passed: every entry read to its end, sizes and CRCs checked.
  ZipStatus read_every_entry() const;

  UniqueFd fd_;
  std::filesystem::path path_;
  WindowLimits windows_;
};

}  // namespace lumo
