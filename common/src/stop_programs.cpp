/*
 * Chooses which programs to stop, from LUMO_STOP_PROGRAMS or the defaults, and builds the shell
 * line that kills them.
 */
#include "stop_programs.h"

#include <cstdlib>
#include <sstream>

#include "subprocess.h"

namespace lumo {
namespace {

bool is_plain_name(const std::string& word) {
  if (word.empty() || word == "." || word == "..") return false;
  for (const char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> programs_to_stop(const std::vector<std::string>& defaults) {
  const char* value = std::getenv("LUMO_STOP_PROGRAMS");
  // Only an unset variable gives the defaults; a set but empty one gives no names.
  if (value == nullptr) return defaults;
  std::vector<std::string> names;
  std::istringstream words(value);
  for (std::string word; words >> word;)
    if (is_plain_name(word)) names.push_back(word);
  return names;
}

std::string kill_line(const std::vector<std::string>& names) {
  std::string line = "killall -9";
  for (const std::string& name : names) line += " " + shell_quote(name);
  // Errors are hidden and the line always succeeds, even when no program matched.
  return line + " 2>/dev/null || true";
}

}  // namespace lumo
