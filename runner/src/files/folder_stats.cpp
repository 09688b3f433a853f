#include "files/folder_stats.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace lumo {
namespace {

// Helper threads start once this many chunks wait.
constexpr std::size_t kHelpersFromChunks = 4;
constexpr unsigned kMaxHelpers = 4;

// Returns the lengths of the files in `chunk` added up.
std::uint64_t stat_chunk(int dir_fd, StatChunk& chunk) {
  std::uint64_t total = 0;
  for (StatRow& row : chunk) {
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

}  // namespace

void FolderStatQueue::push(StatChunk* chunk) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(chunk);
  }
  wake_.notify_one();
  if (helpers_.empty() && waiting_count() >= kHelpersFromChunks) start_helpers();
}

std::uint64_t FolderStatQueue::finish() {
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

std::size_t FolderStatQueue::waiting_count() {
  std::lock_guard lock(mutex_);
  return waiting_.size() - taken_;
}

void FolderStatQueue::start_helpers() {
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHelpers);
  try {
    for (unsigned i = 0; i < n; ++i) helpers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had: the listing thread stats what is left at the end.
  }
}

void FolderStatQueue::work() {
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

}  // namespace lumo
