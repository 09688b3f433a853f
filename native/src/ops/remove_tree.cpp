/*
 * Reaches the item's parent folder beneath the root through OpFolders, then removes the named
 * entry there, going on past errors and reporting the count and first error.
 */
#include "remove_tree.h"

#include "fs/remove_tree.h"
#include "ops/op_folders.h"

namespace lumo {

RemoveOutcome remove_entry(const std::filesystem::path& path, const std::filesystem::path& root) {
  OpFolders folders(root);
  const auto place = folders.place(path);
  if (!place) return RemoveOutcome{0, place.error()};
  const TreeRemoval removal =
      remove_tree_at(place->folder, place->name, path.native(), OnRemoveError::GoOn);
  return RemoveOutcome{removal.removed, removal.status};
}

}  // namespace lumo
