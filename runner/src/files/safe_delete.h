// Deleting below the storage root without ever following a link, so nothing outside the root can be
// removed through a link inside it.
#pragma once

#include <filesystem>

#include "result.h"

namespace lumo {

// Removes `relative` (one or more components, no "." or "..") below `root`: a folder with
// everything in it, anything else (a file, a link, a pipe) as itself. Every folder on the way is
// opened without following links, so a link anywhere on the path or inside a removed folder is
// removed as the link and what it points to stays. Fails on the first error; a folder removed
// half-way keeps the part that was not reached.
Status remove_beneath(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace lumo
