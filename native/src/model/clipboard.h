// Copied or cut paths waiting for a paste.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumo {

enum class ClipboardMode : std::uint8_t {
  Copy = 0,
  Cut = 1,
};

struct Clipboard {
  std::vector<std::filesystem::path> paths;  // in the order of the entries they were taken from
  ClipboardMode mode = ClipboardMode::Copy;

  bool empty() const { return paths.empty(); }
};

}  // namespace lumo
