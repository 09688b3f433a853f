// Smart Organize: ROMs of the current folder into the card's per-system folders, saves beside
// their ROMs, pictures into Imgs/, and the junk files other systems leave on cards deleted.
#pragma once

#include <cstdint>
#include <filesystem>

#include "ops/op_context.h"
#include "ops/organize_plan.h"

namespace lumo {

// Looks at the entries of `folder` (one level, file-system order) and plans the work with target
// folders under `root`. Touches nothing; an unreadable folder gives an empty plan.
OrganizePlan plan_organize(const std::filesystem::path& folder, const std::filesystem::path& root);

struct OrganizeOutcome {
  std::uint64_t moved = 0;  // files now at their destination
  // Files left where they are because their destination already holds an item of that name.
  std::uint64_t kept_for_existing = 0;
  std::uint64_t failed = 0;  // files whose move or copy failed; each is whole where it was
};

// Deletes the junk (files only; errors are passed over), then makes each move. A move never
// replaces what is already at its destination. A move the rename cannot make (another file
// system) is a copy flushed to the card and checked, and the source goes only after it. The
// target folders are reached beneath the plan's root (OpFolders), each once; a file whose target
// lies through a link out of the root stays where it is and counts as failed.
OrganizeOutcome run_organize(const OrganizePlan& plan, OpContext& context);

}  // namespace lumo
