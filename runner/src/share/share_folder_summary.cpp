#include "share_folder_summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "posix/dir_handle.h"

namespace lumo {
namespace {

// Entries are listed into chunks of this many; each full chunk is one piece of stat work.
constexpr std::size_t kChunkRows = 1024;
// Helper threads start once this many chunks wait, so small folders never start one.
constexpr std::size_t kHelpersFromChunks = 4;
constexpr unsigned kMaxHelpers = 4;

using Chunk = std::vector<ShareRow>;

// Folder or file (links followed) and a file's length for every entry of `chunk` not already known
// to be a folder; returns the lengths added up. A dangling link counts as a file of 0 bytes.
std::uint64_t stat_chunk(int dir_fd, Chunk& chunk) {
  std::uint64_t total = 0;
  for (ShareRow& row : chunk) {
    if (row.is_dir) continue;
    struct stat st {};
    if (::fstatat(dir_fd, row.name.c_str(), &st, 0) != 0) continue;
    row.is_dir = S_ISDIR(st.st_mode);
    if (!row.is_dir) {
      row.size = static_cast<std::uint64_t>(st.st_size);
      total += row.size;
    }
  }
  return total;
}

// Full chunks waiting for their stat calls, taken by helper threads and, at the end, by the
// listing thread itself.
class StatQueue {
 public:
  explicit StatQueue(int dir_fd) : dir_fd_(dir_fd) {}
  StatQueue(const StatQueue&) = delete;
  StatQueue& operator=(const StatQueue&) = delete;
  ~StatQueue() { finish(); }

  void push(Chunk* chunk) {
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
      Chunk* chunk = nullptr;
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
  std::vector<Chunk*> waiting_;  // every chunk pushed; [taken_, size) still to do
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::uint64_t total_ = 0;
  std::vector<std::thread> helpers_;
};

// The kShareListRows smallest names seen so far, as a max-heap so the largest of them is the one
// a smaller name replaces.
class FirstRows {
 public:
  void offer(const ShareRow* row) {
    if (heap_.size() < kShareListRows) {
      heap_.push_back(row);
      std::push_heap(heap_.begin(), heap_.end(), by_name);
    } else if (row->name < heap_.front()->name) {
      std::pop_heap(heap_.begin(), heap_.end(), by_name);
      heap_.back() = row;
      std::push_heap(heap_.begin(), heap_.end(), by_name);
    }
  }

  // The rows in name order; read once all sizes are in.
  std::vector<ShareRow> sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), by_name);
    std::vector<ShareRow> rows;
    rows.reserve(heap_.size());
    for (const ShareRow* row : heap_) rows.push_back(*row);
    return rows;
  }

 private:
  static bool by_name(const ShareRow* a, const ShareRow* b) { return a->name < b->name; }
  std::vector<const ShareRow*> heap_;
};

}  // namespace

ShareFolderSummary summarize_share_folder(const std::filesystem::path& folder) {
  ShareFolderSummary summary;
  auto handle = DirHandle::open(folder);
  if (!handle) return summary;
  // Chunks never move once made: helper threads hold pointers to them.
  std::vector<std::unique_ptr<Chunk>> chunks;
  FirstRows first;
  {
    StatQueue queue(handle->fd());
    Chunk* open_chunk = nullptr;
    while (const auto ent = handle->next()) {
      if (ent->name.front() == '.') continue;  // hidden
      if (open_chunk == nullptr) {
        chunks.push_back(std::make_unique<Chunk>());
        open_chunk = chunks.back().get();
        open_chunk->reserve(kChunkRows);
      }
      // Only the listing thread touches a chunk until it is handed over full.
      open_chunk->push_back(ShareRow{std::string(ent->name), ent->type == DT_DIR, 0});
      first.offer(&open_chunk->back());
      ++summary.count;
      if (open_chunk->size() == kChunkRows) {
        queue.push(open_chunk);
        open_chunk = nullptr;
      }
    }
    if (open_chunk != nullptr) queue.push(open_chunk);
    summary.total = queue.finish();
  }
  summary.rows = first.sorted();
  return summary;
}

}  // namespace lumo
