// Running outside programs with argument vectors (never through a shell unless a caller builds an
// explicit `/bin/sh -c` line with shell_quote), waiting for them and collecting their output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace lumo {

struct ProcessOptions {
  bool capture_stdout = false;  // false: inherit the caller's standard output
  bool capture_stderr = false;  // false: inherit the caller's standard error
  bool discard_stdout = false;  // send standard output to /dev/null (ignored when captured)
  bool discard_stderr = false;  // send standard error to /dev/null (ignored when captured)
  // Standard output goes to this open descriptor (not taken over) instead; -1: as above.
  int stdout_fd = -1;
  std::string working_dir;  // empty: the caller's
  // A program still running this long after its start is killed (SIGKILL); zero: no limit.
  std::chrono::milliseconds time_limit{0};
  std::size_t capture_limit = 0;  // captured bytes kept per stream (the rest is read and dropped);
                                  // 0: all
};

struct ProcessResult {
  int exit_code = -1;   // the exit status, or -1 when the program was ended by a signal
  int term_signal = 0;  // the signal that ended it, or 0
  std::string out;      // captured standard output
  std::string err;      // captured standard error
  bool success() const { return exit_code == 0; }
};

// Starts argv[0] (looked up in PATH when it has no "/"), standard input from /dev/null, and waits
// for it. An error only when it could not be started at all.
Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

// Starts a program that is never waited for (reaped through a double fork, so no zombie remains);
// its output goes to /dev/null.
Status spawn_detached(const std::vector<std::string>& argv);

// One word for /bin/sh: the text in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace lumo
