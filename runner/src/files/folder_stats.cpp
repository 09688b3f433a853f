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

// Full chunks waiting for their stat calls, taken by helper threads and, at the end, by the
// listing thread itself. A chunk stays untouched by its owner from push() until finish() returns.
class StatQueue {
 public:
  explicit StatQueue(int dir_fd) : dir_fd_(dir_fd) {}
  StatQueue(const StatQueue&) = delete;
  StatQueue& operator=(const StatQueue&) = delete;
  ~StatQueue() { finish(); }

  void push(StatJob* chunk) {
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
      StatJob* chunk = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return taken_ < waiting_.size() || closed_; });
        if (taken_ == waiting_.size()) return;
        chunk = waiting_[taken_++];
      }
      const std::uint64_t sum = chunk->stat_all(dir_fd_);
      std::lock_guard lock(mutex_);
      total_ += sum;
    }
  }

  const int dir_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<StatJob*> waiting_;  // every chunk pushed; [taken_, size) still to do
  std::size_t taken_ = 0;
  bool closed_ = false;
  std::uint64_t total_ = 0;
  std::vector<std::thread> helpers_;
};

}  // namespace

void stat_listed_entry(int dir_fd, const char* name, bool& is_dir, std::uint64_t& size) {
  size = 0;
  if (is_dir) return;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, 0) != 0) return;
  is_dir = S_ISDIR(st.st_mode);
  if (!is_dir) size = static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t StatChunk::stat_all(int dir_fd) {
  std::uint64_t total = 0;
  for (StatRow& row : rows_) {
    stat_listed_entry(dir_fd, row.name.data(), row.is_dir, row.size);  // the chunk ends it in a NUL
    total += row.size;
  }
  return total;
}

namespace {

// Reads every entry of `dir` that is not hidden (a name starting with ".") into chunks made by
// `make_chunk`, through add(chunk, name, is_dir), each full chunk handed to helper threads for
// its stat calls once close(chunk) is done with it. Returns the files' sizes added up, all stat
// calls made.
template <class Chunk, class Make, class Add, class Close = void (*)(Chunk&)>
std::uint64_t read_chunks(
    DirHandle& dir, std::vector<std::unique_ptr<Chunk>>& chunks, const Make& make_chunk,
    const Add& add, const Close& close = [](Chunk&) {}) {
  StatQueue queue(dir.fd());
  Chunk* open_chunk = nullptr;
  auto hand_over = [&] {
    close(*open_chunk);
    queue.push(open_chunk);
    open_chunk = nullptr;
  };
  while (const auto ent = dir.next()) {
    if (ent->name.empty() || ent->name.front() == '.') continue;  // hidden
    if (open_chunk != nullptr && !open_chunk->fits(ent->name)) hand_over();
    if (open_chunk == nullptr) {
      chunks.push_back(make_chunk());
      open_chunk = chunks.back().get();
      if (!open_chunk->fits(ent->name)) continue;  // longer than any name a folder can hold
    }
    // Only the listing thread touches a chunk until it is handed over.
    add(*open_chunk, ent->name, ent->type == DT_DIR);
    if (open_chunk->full()) hand_over();
  }
  if (open_chunk != nullptr) hand_over();
  return queue.finish();
}

}  // namespace

StatRow& StatChunk::add(std::string_view name, bool is_dir) {
  char* at = names_.get() + names_used_;
  std::copy(name.begin(), name.end(), at);
  at[name.size()] = '\0';
  names_used_ += name.size() + 1;
  return rows_.emplace_back(StatRow{std::string_view(at, name.size()), is_dir, 0});
}

FolderStats read_folder_stats(DirHandle& dir,
                              const std::function<void(const StatRow&)>& on_listed) {
  FolderStats stats;
  stats.total = read_chunks(
      dir, stats.chunks, [] { return std::make_unique<StatChunk>(); },
      [&](StatChunk& chunk, std::string_view name, bool is_dir) {
        const StatRow& row = chunk.add(name, is_dir);
        if (on_listed) on_listed(row);
      });
  for (const auto& chunk : stats.chunks) stats.count += chunk->size();
  return stats;
}

PackedStatChunk::PackedStatChunk(BlockArena& memory) : memory_(memory) {
  sizes_ = static_cast<std::uint64_t*>(memory.allocate(kRows * sizeof(std::uint64_t)));
  is_dir_ = static_cast<bool*>(memory.allocate(kRows * sizeof(bool), alignof(bool)));
  names_ = static_cast<char*>(memory.allocate(kNameBytes, 1));
}

void PackedStatChunk::add(std::string_view name, bool is_dir) {
  std::copy(name.begin(), name.end(), names_ + names_used_);
  names_[names_used_ + name.size()] = '\0';
  names_used_ += name.size() + 1;
  is_dir_[count_] = is_dir;
  sizes_[count_] = 0;
  ++count_;
}

void PackedStatChunk::close() {
  if (closed_) return;
  closed_ = true;
  memory_.shorten_last(names_, kNameBytes, names_used_);
}

std::uint64_t PackedStatChunk::stat_all(int dir_fd) {
  std::uint64_t total = 0;
  const char* name = names_;
  for (std::size_t i = 0; i < count_; ++i) {
    stat_listed_entry(dir_fd, name, is_dir_[i], sizes_[i]);
    total += sizes_[i];
    while (*name != '\0') ++name;
    ++name;
  }
  return total;
}

PackedFolderStats read_packed_folder_stats(DirHandle& dir, BlockArena& memory) {
  PackedFolderStats stats;
  read_chunks(
      dir, stats.chunks, [&memory] { return std::make_unique<PackedStatChunk>(memory); },
      [](PackedStatChunk& chunk, std::string_view name, bool is_dir) { chunk.add(name, is_dir); },
      [](PackedStatChunk& chunk) { chunk.close(); });
  for (const auto& chunk : stats.chunks) stats.count += chunk->size();
  return stats;
}

}  // namespace lumo
