// The system's words for an error number.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace lumo {

// "No such file or directory"; "Unknown error N" for a number the system does not know.
// Safe to call from several threads at once.
std::string errno_description(int err);

// "No such file or directory (os error 2)": the form shown to users and written to logs.
std::string errno_text(int err);

// An Error carrying `err`, worded as errno_text.
Error errno_error(int err);

// An Error carrying `err`, worded "<what>: <description>".
Error os_error(std::string what, int err);

// An Error carrying `err`, worded "<what> '<path>': <description>".
Error os_error(std::string_view what, const std::filesystem::path& path, int err);

}  // namespace lumo
