/*
 * Writes the shell scripts and the renamed sleep process that tests use in place of the device's
 * tools. Each script appends every call it receives to a record file beside it, and record_lines
 * reads that file back one line per call. NamedProcess starts a copy of sleep under a chosen name
 * and returns only after the kernel reports that name for it.
 */
#include "device_standins.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "subprocess.h"

namespace lumo::test {
namespace fs = std::filesystem;

namespace {

// The mode works out to 0755, so group and others may read and run the script as well as the
// owner.
void write_script(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

void install_hotspot_standin(const fs::path& folder, const fs::path& marker) {
  const std::string calls = shell_quote((folder / "hotspot.calls").string());
  // This stays the unexpanded shell text "$marker", so the script picks the marker at run time,
  // after its LUMO_HOTSPOT_MARKER check. The call is logged before the toggle, so calls with any
  // argument are recorded.
  const std::string m = "\"$marker\"";
  write_script(folder / "hotspot.sh",
               "#!/bin/sh\n"
               "marker=" +
                   shell_quote(marker.string()) +
                   "\n"
                   "if [ -n \"$LUMO_HOTSPOT_MARKER\" ]; then marker=\"$LUMO_HOTSPOT_MARKER\"; fi\n"
                   "echo \"$*\" >> " +
                   calls +
                   "\n"
                   "if [ \"$1\" = toggle ]; then\n"
                   "  if [ -e " +
                   m + " ]; then rm -f " + m +
                   "\n"
                   "  else mkdir -p \"$(dirname " +
                   m + ")\" && echo 'ssid=Lumo-TrimUI-Share' > " + m +
                   "\n  fi\n"
                   "fi\n");
}

void install_launch_standin(const fs::path& folder) {
  write_script(folder / "launch.sh", "#!/bin/sh\necho \"started $*\" >> " +
                                         shell_quote((folder / "launch.record").string()) + "\n");
}

std::vector<std::string> record_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  // A missing file fails to open, so the loop never runs and the result is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Members are built in the order name_, dir_, process_, so dir_ exists before the copy is made. On
// destruction process_ goes first, killing the sleep before its folder is removed. The
// 15-character cap matches what Linux keeps in /proc/<pid>/comm; a longer name would never match
// there.
NamedProcess::NamedProcess(const std::string& name) : name_(name) {
  if (name.size() > 15) throw std::invalid_argument("process names are cut at 15 characters");
  const fs::path program = dir_ / name;
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{program.string(), "600"});
  // Wait until the process carries its new name, so a kill by name cannot miss it.
  const std::string comm = "/proc/" + std::to_string(process_->pid()) + "/comm";
  // Up to 500 polls 10 ms apart, about five seconds. The comm file ends with a newline, hence the
  // appended "\n".
  for (int i = 0; i < 500; ++i) {
    if (read_file(comm) == name + "\n") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("named process did not start");
}

}  // namespace lumo::test
