// Reading small files whole (settings, favorites, command words).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumo {

// The bytes of a regular file, or nothing when it cannot be opened or read, or is not a regular
// file (a folder, or a FIFO that would block the caller).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace lumo
