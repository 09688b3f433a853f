// Reading a text file one screenful at a time for the text view: only the shown lines are kept,
// each cut to a byte limit while it is read, so no line is ever held whole, however long it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

struct TextPage {
  std::vector<std::string> lines;  // tabs as spaces, control characters as spaces, cut at a
                                   // character boundary; invalid bytes replaced
  std::uint64_t next_offset = 0;   // where the line after the last shown one starts
  bool more_below = false;         // the file goes on after the last shown line
};

// Columns between tab stops.
inline constexpr std::size_t kTabWidth = 4;

// Up to `count` lines starting at byte `offset` (the start of a line), each cut to at most
// `max_bytes` bytes. A line ends at "\n"; one "\r" before it is dropped. Absent when the file
// cannot be opened or read.
std::optional<TextPage> read_text_page(const std::filesystem::path& path, std::uint64_t offset,
                                       std::size_t count, std::size_t max_bytes);

// Where the line after the one starting at `offset` starts; `offset` itself at the end of the file.
std::optional<std::uint64_t> next_line_start(const std::filesystem::path& path,
                                             std::uint64_t offset);

// Where the line before the one starting at `offset` starts (0 when `offset` is on the first line).
std::optional<std::uint64_t> previous_line_start(const std::filesystem::path& path,
                                                 std::uint64_t offset);

}  // namespace lumo
