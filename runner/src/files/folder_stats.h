// The visible entries of a folder with what a stat says of each. On a card with many thousand
// entries the kernel's stat work is most of a listing's time, so in a big folder helper threads
// make the stat calls for the entries already listed while the listing goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "posix/dir_handle.h"

namespace lumo {

// One entry of a folder and what a stat (links followed) says of it.
struct StatRow {
  std::string_view name;  // raw bytes, held by the row's chunk and followed by a NUL byte there
  bool is_dir = false;
  std::uint64_t size = 0;  // 0 for a folder or an entry that cannot be read
};

// Rows in listing order with their names, up to kRows rows and kNameBytes of names: one piece of
// stat work. Neither rows nor names move once added, and a big folder's names cost no allocation
// each.
class StatChunk {
 public:
  static constexpr std::size_t kRows = 1024;
  static constexpr std::size_t kNameBytes = 32 * 1024;  // far more than kRows average names

  // Takes its rows' and names' memory from `memory`, which must outlive it.
  explicit StatChunk(std::pmr::memory_resource* memory) : rows_(memory) {
    rows_.reserve(kRows);
    names_ = static_cast<char*>(memory->allocate(kNameBytes, 1));
  }
  StatChunk(const StatChunk&) = delete;
  StatChunk& operator=(const StatChunk&) = delete;
  ~StatChunk() { rows_.get_allocator().resource()->deallocate(names_, kNameBytes, 1); }

  bool full() const { return rows_.size() == kRows; }
  // Whether `name` fits beside the names already added (any single name does in an empty chunk).
  bool fits(std::string_view name) const { return names_used_ + name.size() < kNameBytes; }
  // Adds a row for `name`, which must fit, in a chunk that is not full.
  StatRow& add(std::string_view name, bool is_dir);

  std::size_t size() const { return rows_.size(); }
  std::pmr::vector<StatRow>::iterator begin() { return rows_.begin(); }
  std::pmr::vector<StatRow>::iterator end() { return rows_.end(); }
  std::pmr::vector<StatRow>::const_iterator begin() const { return rows_.begin(); }
  std::pmr::vector<StatRow>::const_iterator end() const { return rows_.end(); }

 private:
  std::pmr::vector<StatRow> rows_;
  char* names_ = nullptr;
  std::size_t names_used_ = 0;
};

struct FolderStats {
  std::vector<std::unique_ptr<StatChunk>> chunks;
  std::size_t count = 0;    // rows in all chunks
  std::uint64_t total = 0;  // the files' sizes added up
};

// Reads every entry of `dir` that is not hidden (a name starting with "."). An entry not known
// from the listing to be a folder gets one fstatat; a dangling link stays a file of 0 bytes.
// `on_listed`, when given, sees each row as it is listed, before its stat: only its name may be
// read then, and the row keeps its address for as long as the result lives. The rows and names
// take their memory from `memory`, which must outlive the result.
FolderStats read_folder_stats(DirHandle& dir,
                              const std::function<void(const StatRow&)>& on_listed = nullptr,
                              std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

}  // namespace lumo
