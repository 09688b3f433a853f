/*
 * Resolves both ends of a recursive folder copy through one OpFolders and hands the opened handles
 * to the file-system layer's copy_tree_at.
 */
#include "copy_tree.h"

#include "fs/copy_tree.h"
#include "ops/op_folders.h"

namespace lumo {

Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination, OpContext& context) {
  OpFolders folders(context.root, *context.disk);
  const std::filesystem::path to = destination.lexically_normal();
  // A trailing slash, as in "a/b/", leaves an empty filename after normalizing, so the name is
  // taken from the parent path "a/b".
  const std::filesystem::path named = to.has_filename() ? to : to.parent_path();
  const auto from = folders.place(source);
  if (!from) return from.error();
  const auto to_parent = folders.folder(named.has_parent_path() ? named.parent_path() : ".", true);
  if (!to_parent) return to_parent.error();
  return copy_tree_at(from->folder, from->name, *to_parent, named.filename().native(), named,
                      copy_rules(context), copy_hooks(context, nullptr));
}

}  // namespace lumo
