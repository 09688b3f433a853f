// Deleting below the storage root: only what the request names, never what a link inside it
// points to.
#pragma once

#include <filesystem>

#include "result.h"

namespace lumo {

// Removes `relative` (one or more components, no "." or "..") below `root`: a folder with
// everything in it, anything else (a file, a link, a pipe) as itself. Links in the leading
// components are followed as the listing and downloads do (a second card linked into the tree,
// wherever it is mounted); the named item itself and everything inside a removed folder are never
// followed, so a link there goes as the link and what it points to stays.
// Fails on the first error; a folder removed half-way keeps the part that was not reached.
Status remove_beneath(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace lumo
