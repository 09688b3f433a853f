// Sizes as people read them, and the free space of the card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumo {

// "512 B", "1.5 KB", "3.2 MB", "5120.0 GB" (units of 1,024, one decimal rounded half to even).
std::string size_text(std::uint64_t bytes);

// Bytes available to unprivileged users on the file system holding `path`; 0 on any failure.
std::uint64_t available_space(const std::filesystem::path& path);

}  // namespace lumo
