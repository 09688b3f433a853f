// Path texts handed to system calls. A call reads its path as a C string, so a text holding a NUL
// byte would silently name a shorter path ("..\0x" the folder above); such a text never gets here.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

namespace lumo {

class SysPath {
 public:
  // Nothing when the text holds a NUL byte.
  static std::optional<SysPath> from(std::filesystem::path path) {
    if (path.native().find('\0') != std::filesystem::path::string_type::npos) return std::nullopt;
    return SysPath(std::move(path));
  }

  const char* c_str() const { return path_.c_str(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SysPath(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace lumo
