// What every long file operation shares: the storage root its folders are reached beneath, the
// disk the changes go through (tests hand in a FaultyDisk to see a move that crosses file systems
// or a card that fills up half way), the progress callback and the bytes written so far.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "fs/disk.h"
#include "result.h"

namespace lumo {

struct OpProgress {
  std::uint64_t files_done = 0;
  std::uint64_t bytes_done = 0;
  std::filesystem::path current{};
};

using ProgressFn = std::function<void(const OpProgress&)>;

struct OpContext {
  Disk* disk = &real_disk();
  // The storage root: folders on it are reached beneath its handle and a link there that leads out
  // of it is refused (see OpFolders). Empty: every folder is reached by its own path.
  std::filesystem::path root{};
  ProgressFn progress{};
  // Every copied file is flushed to the card (fsync) before it counts as done; a move sets it, so
  // a source is never removed while its copy could still be lost in the page cache.
  bool sync_each_file = false;
  // Symbolic links are made again as links instead of being followed (a move takes links as they
  // are; a copy follows them to their targets).
  bool links_as_links = false;

  OpProgress done{};

  void report(const std::filesystem::path& current);
};

}  // namespace lumo
