// Confining a client's path text to a folder: the one rule by which request paths are resolved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

// The named components of a client's path text, or nothing when the text is refused. Leading "/"
// and then leading "\\" are dropped; "." and empty components are skipped; a ".." component, or a
// NUL byte anywhere (a system call would stop reading the name there), refuses the text.
std::optional<std::vector<std::string>> path_components(std::string_view text);

// `base` joined with the components of the client's path text, or nothing when it is refused.
// Purely textual: links are not resolved.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view text);

}  // namespace lumo
