// Removing files and whole folders without ever following a symbolic link: a link is removed
// itself, and the walk below a folder goes through descriptors opened with O_NOFOLLOW, so a link
// swapped in during the walk cannot lead it off the card.
#pragma once

#include <cstdint>
#include <filesystem>

#include "result.h"

namespace lumo {

struct RemoveOutcome {
  std::uint64_t removed = 0;  // files, links and folders that are gone
  Status status{};            // the first error met; the walk goes on past errors
};

// Removes one item: a folder with everything below it, anything else (a link included) itself.
// The folder holding it is reached as OpFolders reaches it under `root` (the storage root; empty
// for none). Walks with a stack on the heap, never by recursion, with a bounded number of open
// folders.
RemoveOutcome remove_entry(const std::filesystem::path& path,
                           const std::filesystem::path& root = {});

}  // namespace lumo
