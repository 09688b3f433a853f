// Stand-ins for the app folder's outside scripts and for processes that the programs stop, so
// tests see what the programs started or stopped without touching the machine's real ones.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumo::test {

// Writes an executable hotspot.sh into `folder`. Called with "toggle" it creates the marker (and
// its folders) when it is absent and removes it when present; the marker is $LUMO_HOTSPOT_MARKER
// when that is set (as the programs see it), else `marker`; every call appends its arguments
// as one line to <folder>/hotspot.calls.
void install_hotspot_standin(const std::filesystem::path& folder,
                             const std::filesystem::path& marker);

// Writes an executable launch.sh into `folder` that appends "started <args>" as one line to
// <folder>/launch.record.
void install_launch_standin(const std::filesystem::path& folder);

// The lines of a record file (hotspot.calls, launch.record); empty when it does not exist.
std::vector<std::string> record_lines(const std::filesystem::path& file);

// A long sleep running under a process name of its own (a copy of sleep named `name`, at most 15
// characters), for checking that a kill line by program name reached it and nothing else.
class NamedProcess {
 public:
  explicit NamedProcess(const std::string& name);
  const std::string& name() const { return name_; }
  bool running() { return process_->running(); }
  // Waits for the end; the exit status or 128+signal, nullopt on time-out.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    return process_->wait_for_exit(timeout);
  }

 private:
  std::string name_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace lumo::test
