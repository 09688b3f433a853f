// The pieces every copy of the explorer shares: the layer's rules and progress hooks for a copy
// run under an operation's context, and the record of what a copy made so a failed item can be
// taken back.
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
  // Items made below the open folder `folder_fd` (not taken over; it must stay open while this
  // lives), whose path text is `folder`: the recorded paths are that text joined with names.
  CreatedItems(int folder_fd, std::filesystem::path folder)
      : folder_fd_(folder_fd), folder_(std::move(folder)) {}

  // Paths below the last recorded one (a folder the copy made) are already covered by it.
  void add(std::filesystem::path path);
  const std::vector<std::filesystem::path>& items() const { return items_; }
  // Removes every recorded item, newest first (links as links), reached from the folder's handle
  // without following any link on the way; errors are passed over.
  void roll_back();

 private:
  int folder_fd_;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> items_;
};

// The layer's rules and progress hooks for a copy run under `context`.
CopyRules copy_rules(const OpContext& context);
CopyHooks copy_hooks(OpContext& context, CreatedItems* created);

// "game_copy.gba" for "game.gba", "README_copy" for "README", "archive.tar_copy.gz".
std::filesystem::path copy_name_for(const std::filesystem::path& source);

}  // namespace lumo
