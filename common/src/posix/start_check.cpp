/*
 * Polls a child's /proc command line against this process's own until they differ, within a
 * five-second deadline.
 */
#include "posix/start_check.h"

#include <chrono>
#include <string>
#include <thread>

#include "file_read.h"

namespace lumo {
namespace {

constexpr auto kExecDeadline = std::chrono::seconds(5);

}  // namespace

bool within_start_deadline(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kExecDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool reached_exec(pid_t pid) {
  // A process that has ended reads as empty.
  const auto command_line = [](const std::string& file) {
    return read_whole_file(file).value_or(std::string());
  };
  const std::string own = command_line("/proc/self/cmdline");
  if (own.empty()) return true;  // no /proc to look at: nothing to tell
  const std::string theirs = "/proc/" + std::to_string(pid) + "/cmdline";
  return within_start_deadline([&] {
    const std::string text = command_line(theirs);
    // The byte before the matching tail must be a NUL, so own is matched as whole arguments: own
    // "a\0" at the end of "ba\0" is not a copy. A process that ended reads as empty and never
    // matches, since own is not empty here.
    const bool still_a_copy = text.ends_with(own) && (text.size() == own.size() ||
                                                      text[text.size() - own.size() - 1] == '\0');
    return !still_a_copy;
  });
}

}  // namespace lumo
