#include "delete_entries.h"

#include "fs/remove_tree.h"
#include "ops/op_folders.h"

namespace lumo {

DeleteOutcome delete_paths(const std::vector<std::filesystem::path>& paths, OpContext& context) {
  DeleteOutcome outcome;
  // Every item's folder is reached before the first removal, so a folder swapped for a link while
  // the others go cannot turn a later item into one of another folder.
  OpFolders folders(context.root, *context.disk);
  std::vector<Result<ItemPlace>> places;
  places.reserve(paths.size());
  for (const auto& path : paths) places.push_back(folders.place(path));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::filesystem::path& path = paths[i];
    Status status = places[i] ? Status::success() : Status(places[i].error());
    if (status) {
      status =
          remove_tree_at(places[i]->folder, places[i]->name, path.native(), OnRemoveError::GoOn)
              .status;
    }
    if (status) {
      ++outcome.deleted;
    } else {
      ++outcome.failed;
      if (!outcome.first_error) outcome.first_error = status.error().message;
    }
    ++context.done.files_done;
    context.report(path);
  }
  return outcome;
}

}  // namespace lumo
