// What the installer asks of the built-in ZIP reader.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

// The entry names of the archive, in archive order; nothing when it cannot be read.
std::optional<std::vector<std::string>> package_entry_names(const std::filesystem::path& zip);

// True when the archive can be unpacked into the open folder `destination_fd` (-1: a folder that
// does not exist yet) without leaving it:
// every entry readable by name, none absolute or with a ".." component, no link pointing out of
// the destination, no entry below a link (in the archive or already on the card). With `full_test`
// every entry is also read and its CRC checked.
bool check_package(const std::filesystem::path& zip, int destination_fd, bool full_test);

// Unpacks with the built-in reader: folders created, data verified, Unix modes applied after all
// files are written, nothing written outside `destination` or through a link.
bool extract_package(const std::filesystem::path& zip, const std::filesystem::path& destination);

}  // namespace lumo
