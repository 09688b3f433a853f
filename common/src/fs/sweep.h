// Removing what a program killed half way left behind: temporary files and folders named by
// temporary_name whose process is gone and that are older than the running program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace lumo {

struct SweepLimits {
  // Entries looked at before the sweep gives up, so a huge card costs a bounded time.
  std::uint64_t max_entries = 1'000'000;
};

struct SweepDone {
  std::uint64_t looked_at = 0;
  std::uint64_t removed = 0;  // temporary items (a folder counts once)
  bool cut_short = false;     // the entry limit was reached
};

// Walks the folder tree at `root` (never through a link, bounded descriptors) and removes each
// temporary item whose name shows a process that no longer runs (or no process, for the older
// upload form) and that was last changed before `started`. A batch's undo list is not simply
// removed: the old files it lists are put back first (finish_interrupted_batch), and old files
// set aside by a batch are never removed on their own. Errors are passed over.
SweepDone sweep_temporaries(const std::filesystem::path& root,
                            std::chrono::system_clock::time_point started,
                            const SweepLimits& limits = {});

}  // namespace lumo
