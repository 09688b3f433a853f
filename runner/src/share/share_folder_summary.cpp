#include "share_folder_summary.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "files/folder_stats.h"
#include "posix/dir_handle.h"

namespace lumo {
namespace {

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
  std::vector<std::unique_ptr<StatChunk>> chunks;
  FirstRows first;
  {
    FolderStatQueue queue(handle->fd());
    StatChunk* open_chunk = nullptr;
    while (const auto ent = handle->next()) {
      if (ent->name.front() == '.') continue;  // hidden
      if (open_chunk == nullptr) {
        chunks.push_back(std::make_unique<StatChunk>());
        open_chunk = chunks.back().get();
        open_chunk->reserve(kStatChunkRows);
      }
      // Only the listing thread touches a chunk until it is handed over full.
      open_chunk->push_back(ShareRow{std::string(ent->name), ent->type == DT_DIR, 0});
      first.offer(&open_chunk->back());
      ++summary.count;
      if (open_chunk->size() == kStatChunkRows) {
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
