// The stat calls of a big folder listing, spread over helper threads while the listing goes on:
// on a card with many thousand entries the kernel's stat work is most of a listing's time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo {

// One entry of a folder and what a stat (links followed) says of it.
struct StatRow {
  std::string name;  // raw bytes
  bool is_dir = false;
  std::uint64_t size = 0;  // 0 for a folder or an entry that cannot be read
};

// Entries are listed into chunks of this many; each full chunk is one piece of stat work.
inline constexpr std::size_t kStatChunkRows = 1024;
using StatChunk = std::vector<StatRow>;

// Full chunks of one open folder waiting for their stat calls: an entry not already known from the
// listing to be a folder gets one fstatat, and a dangling link stays a file of 0 bytes. Helper
// threads start once a few chunks wait, so a small folder never starts one; whatever is left at
// the end is done by the thread that calls finish(). A chunk must stay in place, untouched by its
// owner, from push() until finish() returns.
class FolderStatQueue {
 public:
  explicit FolderStatQueue(int dir_fd) : dir_fd_(dir_fd) {}
  FolderStatQueue(const FolderStatQueue&) = delete;
  FolderStatQueue& operator=(const FolderStatQueue&) = delete;
  ~FolderStatQueue() { finish(); }

  void push(StatChunk* chunk);

  // Stats every chunk still waiting (helping the helpers), waits for them and returns the files'
  // sizes added up.
  std::uint64_t finish();

 private:
  std::size_t waiting_count();
  void start_helpers();
  void work();

  const int dir_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<StatChunk*> waiting_;  // every chunk pushed; [taken_, size) still to do
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::uint64_t total_ = 0;
  std::vector<std::thread> helpers_;
};

}  // namespace lumo
