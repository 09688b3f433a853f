// The visible entries of a folder with what a stat says of each. On a card with many thousand
// entries the kernel's stat work is most of a listing's time, so in a big folder helper threads
// make the stat calls for the entries already listed while the listing goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "posix/dir_handle.h"

namespace lumo {

// One entry of a folder and what a stat (links followed) says of it.
struct StatRow {
  std::string name;  // raw bytes
  bool is_dir = false;
  std::uint64_t size = 0;  // 0 for a folder or an entry that cannot be read
};

// Rows in listing order, in chunks that never move once made.
using StatChunk = std::vector<StatRow>;

struct FolderStats {
  std::vector<std::unique_ptr<StatChunk>> chunks;
  std::size_t count = 0;    // rows in all chunks
  std::uint64_t total = 0;  // the files' sizes added up
};

// Reads every entry of `dir` that is not hidden (a name starting with "."). An entry not known
// from the listing to be a folder gets one fstatat; a dangling link stays a file of 0 bytes.
// `on_listed`, when given, sees each row as it is listed, before its stat: only its name may be
// read then, and the row keeps its address for as long as the result lives.
FolderStats read_folder_stats(DirHandle& dir,
                              const std::function<void(const StatRow&)>& on_listed = nullptr);

}  // namespace lumo
