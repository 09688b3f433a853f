#include "delete_entries.h"

#include "remove_tree.h"

namespace lumo {

DeleteOutcome delete_paths(const std::vector<std::filesystem::path>& paths, OpContext& context) {
  DeleteOutcome outcome;
  for (const auto& path : paths) {
    RemoveOutcome removed = remove_entry(path);
    if (removed.status) {
      ++outcome.deleted;
    } else {
      ++outcome.failed;
      if (!outcome.first_error) outcome.first_error = removed.status.error().message;
    }
    ++context.done.files_done;
    context.report(path);
  }
  return outcome;
}

}  // namespace lumo
