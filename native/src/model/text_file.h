// Whether a file on the card reads as text.
#pragma once

#include <filesystem>

namespace lumo {

// True when the whole file reads as UTF-8 text. Checked piece by piece, so a large file is never
// held in memory at once.
bool readable_as_text(const std::filesystem::path& path);

}  // namespace lumo
