// What every long file operation shares: the test seams for faults the real card can show (a move
// that crosses file systems, a card that fills up half way), the progress callback and the bytes
// written so far.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result.h"

namespace lumo {

struct FsSeams {
  // Used in place of rename(2) for moving an item to its new folder; tests make it fail with
  // EXDEV to walk the path a move to another file system takes. Null: the real rename.
  int (*move_rename)(const char* from, const char* to) = nullptr;
  // When set, file data writes fail with ENOSPC once this many bytes were written by the operation.
  std::optional<std::uint64_t> write_budget{};
};

struct OpProgress {
  std::uint64_t files_done = 0;
  std::uint64_t bytes_done = 0;
  std::filesystem::path current{};
};

using ProgressFn = std::function<void(const OpProgress&)>;

struct OpContext {
  FsSeams seams{};
  ProgressFn progress{};
  // Every copied file is flushed to the card (fsync) before it counts as done; a move sets it, so
  // a source is never removed while its copy could still be lost in the page cache.
  bool sync_each_file = false;
  // Symbolic links are made again as links instead of being followed (a move takes links as they
  // are; a copy follows them to their targets).
  bool links_as_links = false;

  OpProgress done{};

  int move_rename(const char* from, const char* to) const;
  void report(const std::filesystem::path& current);
};

// "<what> '<path>': <system error text>", carrying the errno as its code
Error errno_error(std::string_view what, const std::filesystem::path& path, int err);

}  // namespace lumo
