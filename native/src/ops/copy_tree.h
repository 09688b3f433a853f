// Copying a whole folder into another one by path, on the file-system layer's bounded folder walk.
#pragma once

#include <filesystem>

#include "file_copy.h"
#include "op_context.h"
#include "result.h"

namespace lumo {

// Creates `destination` with its missing ancestors (an existing folder is merged into) and copies
// every item below `source` into it, in the file system's order. Folders are recreated; links are
// followed to their targets (which must be regular files) or, when the context says so, made again
// as links; everything else is copied as a file. The first error ends the copy and is returned;
// what the copy created is recorded in `created` so the caller can take it back.
Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination, OpContext& context,
                          CreatedItems* created = nullptr);

}  // namespace lumo
