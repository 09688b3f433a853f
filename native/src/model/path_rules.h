// Lexical path rules of the explorer: the final name of a path, its parent and the comparison of
// two paths component by component. None of them touches the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo {

// The last component of a path when it is a plain name: absent for "/", "", a path ending in ".."
// and the lone ".". Trailing "/" and "/." are ignored ("a/b/" and "a/b/." both give "b").
std::optional<std::string_view> final_name(std::string_view path);

// The path without its last component: "/mnt/SDCARD" -> "/mnt", "/mnt" -> "/", "name" -> "".
// Absent when there is no component to take away ("/", "").
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// Component-wise equality: repeated and trailing separators and inner "." components do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace lumo
