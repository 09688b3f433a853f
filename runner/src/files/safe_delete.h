// Deleting below the storage root so that nothing outside the root can be removed through a link.
#pragma once

#include <filesystem>

#include "result.h"

namespace lumo {

// Removes `relative` (one or more components, no "." or "..") below `root`: a folder with
// everything in it, anything else (a file, a link, a pipe) as itself. Links in the leading
// components are followed as the listing does (a second card linked into the tree), as long as
// the folder they lead to lies inside the root; the named item itself and everything inside a
// removed folder are never followed, so a link there goes as the link and what it points to stays.
// Fails on the first error; a folder removed half-way keeps the part that was not reached.
Status remove_beneath(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace lumo
