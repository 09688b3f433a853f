// Copying a whole folder into another one, on the file-system layer's bounded folder walk.
#pragma once

#include <filesystem>

#include "file_copy.h"
#include "op_context.h"
#include "result.h"

namespace lumo {

// Creates `destination` with its missing ancestors (an existing folder is merged into) and copies
// every item below `source` into it, in the file system's order. Both folders are reached as
// OpFolders reaches them under the context's root, once, and the copy goes on from those handles.
// Folders are recreated; links are followed to their targets (which must be regular files) or,
// when the context says so, made again as links; everything else is copied as a file. The first
// error ends the copy and is returned.
Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination, OpContext& context);

}  // namespace lumo
