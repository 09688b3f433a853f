/*
 * Pages through a text file for the text view without loading it whole. A page is read forward
 * from a line start with pread, one block at a time. Each line is built byte by byte, with tabs
 * and control characters turned into spaces, and growth stops a few bytes past the limit. Moving
 * up or down one line scans for the neighbouring "\n", forward or backward. Each call opens the
 * file on its own, so offsets are the only state carried between calls.
 */
#include "model/text_pager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "unique_fd.h"
#include "utf8_text.h"

namespace lumo {
namespace {

// Block size for both the forward reads and the backward scans.
constexpr std::size_t kBlock = 16384;

// Reads at `offset`; the byte count, 0 at the end, -1 on an error.
ssize_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  // Retries only on EINTR; any other error, and the end of the file, go straight back to the
  // caller.
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// One line being read: the shown bytes so far and the column count for tab stops.
struct LineBuilder {
  std::size_t max_bytes;
  std::string raw;
  bool full = false;

  void add(char c) {
    if (full) return;
    if (c == '\t') {
      // Tab stops count bytes built so far: with 6 bytes and width 4, 2 spaces reach column 8.
      // Padding never goes past max_bytes.
      const std::size_t spaces = kTabWidth - raw.size() % kTabWidth;
      for (std::size_t i = 0; i < spaces && raw.size() < max_bytes; ++i) raw.push_back(' ');
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\r') || c == 0x7F) {
      raw.push_back(' ');
    } else {
      raw.push_back(c);
    }
    // Room for the rest of a character started at the limit is kept until the cut.
    if (raw.size() >= max_bytes + 3) full = true;
  }

  std::string finish() {
    // Only the "\r" just before the line end is dropped; any other becomes a space, so "ab\r\r"
    // shows as "ab ".
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::replace(raw.begin(), raw.end(), '\r', ' ');
    std::string text = lossy_utf8(raw);
    return std::string(cut_at_char_boundary(text, max_bytes));
  }
};

}  // namespace

std::optional<TextPage> read_text_page(const std::filesystem::path& path, std::uint64_t offset,
                                       std::size_t count, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  TextPage page;
  std::array<char, kBlock> buffer{};
  std::uint64_t at = offset;
  LineBuilder line{max_bytes, {}, false};
  bool in_line = false;
  for (;;) {
    const ssize_t n = read_at(fd.get(), buffer.data(), buffer.size(), at);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      // The count is checked before each byte, so next_offset is the byte just after the last
      // "\n", which starts the next line. A count of 0 gives an empty page with more_below set
      // when any byte remains.
      if (page.lines.size() == count) {
        page.more_below = true;
        page.next_offset = at + static_cast<std::uint64_t>(i);
        return page;
      }
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == '\n') {
        page.lines.push_back(line.finish());
        line = LineBuilder{max_bytes, {}, false};
        in_line = false;
      } else {
        line.add(c);
        in_line = true;
      }
    }
    at += static_cast<std::uint64_t>(n);
  }
  // A final line with no "\n" is still shown, and more_below stays false at the end of the file.
  if (in_line && page.lines.size() < count) page.lines.push_back(line.finish());
  page.next_offset = at;
  return page;
}

std::optional<std::uint64_t> next_line_start(const std::filesystem::path& path,
                                             std::uint64_t offset) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::array<char, kBlock> buffer{};
  for (std::uint64_t at = offset;;) {
    const ssize_t n = read_at(fd.get(), buffer.data(), buffer.size(), at);
    if (n < 0) return std::nullopt;
    // No "\n" before the end means this is the last line.
    if (n == 0) return offset;  // the last line has no successor
    char* end = buffer.data() + n;
    char* newline = std::find(buffer.data(), end, '\n');
    if (newline != end) {
      const std::uint64_t next = at + static_cast<std::uint64_t>(newline - buffer.data()) + 1;
      // A final line end starts no further line.
      char probe = 0;
      // Probes one byte past the "\n". For "a\nb\n" at offset 2, next is 4, nothing is read there,
      // so 2 is returned.
      const ssize_t more = read_at(fd.get(), &probe, 1, next);
      if (more < 0) return std::nullopt;
      return more == 0 ? offset : next;
    }
    at += static_cast<std::uint64_t>(n);
  }
}

std::optional<std::uint64_t> previous_line_start(const std::filesystem::path& path,
                                                 std::uint64_t offset) {
  if (offset == 0) return 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::array<char, kBlock> buffer{};
  // offset − 1 is the line end of the line before; search backwards from just before it.
  std::uint64_t end = offset - 1;
  // The byte at offset − 1 lies outside each searched range [start, end). For "ab\ncd\nef" at
  // offset 6, bytes 0–4 are searched, the "\n" at 2 is found, and 3 is returned.
  while (end > 0) {
    const std::uint64_t start = end > kBlock ? end - kBlock : 0;
    const auto size = static_cast<std::size_t>(end - start);
    const ssize_t n = read_at(fd.get(), buffer.data(), size, start);
    // A short read counts as a failure, since every byte before the offset is expected to exist.
    if (n < 0 || static_cast<std::size_t>(n) != size) return std::nullopt;
    for (std::size_t i = size; i > 0; --i) {
      if (buffer[i - 1] == '\n') return start + i;
    }
    end = start;
  }
  // No earlier "\n" means the line before starts the file.
  return 0;
}

}  // namespace lumo
