// The visible entries of a folder with what a stat says of each. On a card with many thousand
// entries the kernel's stat work is most of a listing's time, so in a big folder helper threads
// make the stat calls for the entries already listed while the listing goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "posix/big_blocks.h"
#include "posix/dir_handle.h"

namespace lumo {

// What a stat (links followed) says of one entry listed as `name` (NUL-terminated): whether it is
// a folder, and a file's length (0 for a folder, or for an entry that cannot be read, such as a
// dangling link). An entry the listing already calls a folder needs no stat call.
void stat_listed_entry(int dir_fd, const char* name, bool& is_dir, std::uint64_t& size);

// One piece of stat work: a run of a folder's entries, given to a helper thread whole.
class StatJob {
 public:
  virtual ~StatJob() = default;
  // Finds what every entry is, relative to the folder `dir_fd`; returns the files' sizes added up.
  virtual std::uint64_t stat_all(int dir_fd) = 0;
};

// One entry of a folder and what a stat (links followed) says of it.
struct StatRow {
  std::string_view name;  // raw bytes, held by the row's chunk and followed by a NUL byte there
  bool is_dir = false;
  std::uint64_t size = 0;  // 0 for a folder or an entry that cannot be read
};

// Rows in listing order with their names, up to kRows rows and kNameBytes of names: one piece of
// stat work. Neither rows nor names move once added, and a big folder's names cost no allocation
// each.
class StatChunk final : public StatJob {
 public:
  static constexpr std::size_t kRows = 1024;
  static constexpr std::size_t kNameBytes = 32 * 1024;  // far more than kRows average names

  StatChunk() : names_(new char[kNameBytes]) { rows_.reserve(kRows); }

  bool full() const { return rows_.size() == kRows; }
  // Whether `name` fits beside the names already added (any single name does in an empty chunk).
  bool fits(std::string_view name) const { return names_used_ + name.size() < kNameBytes; }
  // Adds a row for `name`, which must fit, in a chunk that is not full.
  StatRow& add(std::string_view name, bool is_dir);

  std::size_t size() const { return rows_.size(); }
  std::vector<StatRow>::iterator begin() { return rows_.begin(); }
  std::vector<StatRow>::iterator end() { return rows_.end(); }
  std::vector<StatRow>::const_iterator begin() const { return rows_.begin(); }
  std::vector<StatRow>::const_iterator end() const { return rows_.end(); }

  std::uint64_t stat_all(int dir_fd) override;

 private:
  std::vector<StatRow> rows_;
  std::unique_ptr<char[]> names_;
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
// read then, and the row keeps its address for as long as the result lives.
FolderStats read_folder_stats(DirHandle& dir,
                              const std::function<void(const StatRow&)>& on_listed = nullptr);

// A folder's visible entries packed for a listing: the names one after another, each followed by a
// NUL, and per entry what its stat said: 10 bytes beyond each name where StatChunk needs over 30.
// Everything lies in the arena given, which must outlive the chunk; once a chunk is full, the
// unused end of its names' block goes back to the arena for the next chunk.
class PackedStatChunk final : public StatJob {
 public:
  static constexpr std::size_t kRows = 1024;
  static constexpr std::size_t kNameBytes = 32 * 1024;

  explicit PackedStatChunk(BlockArena& memory);
  PackedStatChunk(const PackedStatChunk&) = delete;
  PackedStatChunk& operator=(const PackedStatChunk&) = delete;

  bool full() const { return count_ == kRows; }
  bool fits(std::string_view name) const { return names_used_ + name.size() < kNameBytes; }
  // Adds `name`, which must fit, to a chunk that is not full.
  void add(std::string_view name, bool is_dir);
  // Gives the unused end of the names' block back; no name can be added afterwards.
  void close();

  std::size_t size() const { return count_; }
  // Calls fn(name, is_dir, size) for each entry in listing order; `name` stays valid as long as
  // the chunk and ends in a NUL.
  template <class Fn>
  void for_each(Fn&& fn) const {
    const char* name = names_;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::string_view view(name);
      fn(view, is_dir_[i], sizes_[i]);
      name += view.size() + 1;
    }
  }

  std::uint64_t stat_all(int dir_fd) override;

 private:
  BlockArena& memory_;
  std::uint64_t* sizes_;
  bool* is_dir_;
  char* names_;
  std::size_t count_ = 0;
  std::size_t names_used_ = 0;
  bool closed_ = false;
};

struct PackedFolderStats {
  std::vector<std::unique_ptr<PackedStatChunk>> chunks;
  std::size_t count = 0;  // entries in all chunks
};

// read_folder_stats for a listing, into packed chunks taken from `memory`.
PackedFolderStats read_packed_folder_stats(DirHandle& dir, BlockArena& memory);

}  // namespace lumo
