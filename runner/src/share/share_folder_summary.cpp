#include "share_folder_summary.h"

#include <algorithm>

#include "files/folder_stats.h"
#include "posix/dir_handle.h"

namespace lumo {
namespace {

// The kShareListRows smallest names seen so far, as a max-heap so the largest of them is the one
// a smaller name replaces.
class FirstRows {
 public:
  void offer(const StatRow* row) {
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
    for (const StatRow* row : heap_)
      rows.push_back(ShareRow{std::string(row->name), row->is_dir, row->size});
    return rows;
  }

 private:
  static bool by_name(const StatRow* a, const StatRow* b) { return a->name < b->name; }
  std::vector<const StatRow*> heap_;
};

}  // namespace

ShareFolderSummary summarize_share_folder(const std::filesystem::path& folder) {
  ShareFolderSummary summary;
  auto handle = DirHandle::open(folder);
  if (!handle) return summary;
  FirstRows first;
  const FolderStats stats =
      read_folder_stats(*handle, [&first](const StatRow& row) { first.offer(&row); });
  summary.count = stats.count;
  summary.total = stats.total;
  summary.rows = first.sorted();
  return summary;
}

}  // namespace lumo
