#include "files/folder_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumo {
namespace {

// Helper threads start once this many chunks wait, so a small folder never starts one.
constexpr std::size_t kHelpersFromChunks = 4;
constexpr unsigned kMaxHelpers = 4;

// Returns the lengths of the files in `chunk` added up.
std::uint64_t stat_chunk(int dir_fd, StatChunk& chunk) {
  std::uint64_t total = 0;
  for (StatRow& row : chunk) {
    if (row.is_dir) continue;
    struct stat st {};
    if (::fstatat(dir_fd, row.name.data(), &st, 0) != 0) continue;  // the chunk ends it in a NUL
    row.is_dir = S_ISDIR(st.st_mode);
    if (!row.is_dir) {
      row.size = static_cast<std::uint64_t>(st.st_size);
      total += row.size;
    }
  }
  return total;
}

// Full chunks waiting for their stat calls, taken by helper threads and, at the end, by the
// listing thread itself. A chunk stays untouched by its owner from push() until finish() returns.
class StatQueue {
 public:
  explicit StatQueue(int dir_fd) : dir_fd_(dir_fd) {}
  StatQueue(const StatQueue&) = delete;
  StatQueue& operator=(const StatQueue&) = delete;
  ~StatQueue() { finish(); }

  void push(StatChunk* chunk) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(chunk);
    }
    wake_.notify_one();
    if (helpers_.empty() && waiting_count() >= kHelpersFromChunks) start_helpers();
  }

  // Stats every chunk still waiting (helping the helpers), waits for them and returns the total.
  std::uint64_t finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    work();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
    return total_;
  }

 private:
  std::size_t waiting_count() {
    std::lock_guard lock(mutex_);
    return waiting_.size() - taken_;
  }

  void start_helpers() {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHelpers);
    try {
      for (unsigned i = 0; i < n; ++i) helpers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the listing thread stats what is left at the end.
    }
  }

  void work() {
    for (;;) {
      StatChunk* chunk = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return taken_ < waiting_.size() || closed_; });
        if (taken_ == waiting_.size()) return;
        chunk = waiting_[taken_++];
      }
      const std::uint64_t sum = stat_chunk(dir_fd_, *chunk);
      std::lock_guard lock(mutex_);
      total_ += sum;
    }
  }

  const int dir_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<StatChunk*> waiting_;  // every chunk pushed; [taken_, size) still to do
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::uint64_t total_ = 0;
  std::vector<std::thread> helpers_;
};

}  // namespace

StatRow& StatChunk::add(std::string_view name, bool is_dir) {
  char* at = names_ + names_used_;
  std::copy(name.begin(), name.end(), at);
  at[name.size()] = '\0';
  names_used_ += name.size() + 1;
  return rows_.emplace_back(StatRow{std::string_view(at, name.size()), is_dir, 0});
}

FolderStats read_folder_stats(DirHandle& dir, const std::function<void(const StatRow&)>& on_listed,
                              std::pmr::memory_resource* memory) {
  FolderStats stats;
  StatQueue queue(dir.fd());
  StatChunk* open_chunk = nullptr;
  while (const auto ent = dir.next()) {
    if (ent->name.empty() || ent->name.front() == '.') continue;  // hidden
    if (open_chunk != nullptr && !open_chunk->fits(ent->name)) {
      queue.push(open_chunk);
      open_chunk = nullptr;
    }
    if (open_chunk == nullptr) {
      stats.chunks.push_back(std::make_unique<StatChunk>(memory));
      open_chunk = stats.chunks.back().get();
      if (!open_chunk->fits(ent->name)) continue;  // longer than any name a folder can hold
    }
    // Only the listing thread touches a chunk until it is handed over.
    const StatRow& row = open_chunk->add(ent->name, ent->type == DT_DIR);
    if (on_listed) on_listed(row);
    ++stats.count;
    if (open_chunk->full()) {
      queue.push(open_chunk);
      open_chunk = nullptr;
    }
  }
  if (open_chunk != nullptr) queue.push(open_chunk);
  stats.total = queue.finish();
  return stats;
}

}  // namespace lumo
