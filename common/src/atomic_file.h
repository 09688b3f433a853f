// Small state files written so that a power cut leaves either the old or the new content.
#pragma once

#include <filesystem>
#include <string_view>

#include "result.h"

namespace lumo {

// Writes the bytes to a temporary file in the same folder, flushes it to the card (fsync), renames
// it over `path` and syncs the folder. The folder must exist. On failure the old file is untouched
// and the temporary file removed.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace lumo
