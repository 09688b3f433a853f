// Copying one file (or one link) by path so that the destination is either the complete copy or
// untouched: the file-system layer writes it beside its name and renames it into place when whole.
#pragma once

#include <filesystem>
#include <vector>

#include "fs/copy_tree.h"
#include "op_context.h"
#include "result.h"

namespace lumo {

// What a copy created that was not there before, so a failed item can be taken back without
// touching anything older. Only roots are kept: a folder the copy made stands for all below it.
class CreatedItems {
 public:
  // Paths below the last recorded one (a folder the copy made) are already covered by it.
  void add(std::filesystem::path path);
  const std::vector<std::filesystem::path>& items() const { return items_; }
  // Removes every recorded item, newest first (links as links); errors are passed over.
  void roll_back();

 private:
  std::vector<std::filesystem::path> items_;
};

// Copies the file at `source` (a link is followed to its target, which must be a regular file) to
// `destination`, giving it the source's permission bits. Every write, the size of the result, the
// close and (when the context asks, and always before replacing a file) the flush to the card are
// checked. On failure the destination is as it was before.
Status copy_file_to(const std::filesystem::path& source, const std::filesystem::path& destination,
                    OpContext& context, CreatedItems* created);

// Makes `destination` a symbolic link with the same target text as the link at `source`; an
// existing file or link of that name is replaced in one rename.
Status copy_link_to(const std::filesystem::path& source, const std::filesystem::path& destination,
                    OpContext& context, CreatedItems* created);

// The layer's rules and progress hooks for a copy run under `context`.
CopyRules copy_rules(const OpContext& context);
CopyHooks copy_hooks(OpContext& context, CreatedItems* created);

// "game_copy.gba" for "game.gba", "README_copy" for "README", "archive.tar_copy.gz".
std::filesystem::path copy_name_for(const std::filesystem::path& source);

}  // namespace lumo
