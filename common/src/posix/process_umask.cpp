/*
 * Reads the umask from the Umask line of /proc/self/status and tests whether a mode survives it.
 */
#include "posix/process_umask.h"

#include <cstdlib>
#include <string>

#include "file_read.h"

namespace lumo {

std::optional<mode_t> process_umask() {
  const std::optional<std::string> status = read_whole_file("/proc/self/status");
  if (!status) return std::nullopt;
  const std::size_t at = status->find("\nUmask:");
  if (at == std::string::npos) return std::nullopt;
  // Skips the 7 characters of "\nUmask:"; strtoul then skips the whitespace before the octal
  // digits.
  const char* digits = status->c_str() + at + 7;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(digits, &end, 8);
  if (end == digits) return std::nullopt;
  return static_cast<mode_t>(mask & 0777);
}

bool umask_keeps(mode_t mode, std::optional<mode_t> umask) {
  return umask && (mode & ~mode_t{0777}) == 0 && (mode & *umask) == 0;
}

}  // namespace lumo
