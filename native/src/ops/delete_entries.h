// Deleting chosen items for good: folders with everything below them, links as links.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "op_context.h"

namespace lumo {

struct DeleteOutcome {
  std::size_t deleted = 0;  // items that are gone
  std::size_t failed = 0;   // items that are still there, whole or in part
  std::optional<std::string> first_error{};
};

// Removes each path in order; one that cannot be removed does not stop the others. Every item's
// folder is reached (OpFolders, under the context's root) before the first removal; an item whose
// folder lies through a link out of the root is not removed and counts as failed.
DeleteOutcome delete_paths(const std::vector<std::filesystem::path>& paths, OpContext& context);

}  // namespace lumo
