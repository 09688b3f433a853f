/*
 * Runs the app's hotspot.sh toggle with its output discarded, and checks the marker file to tell
 * whether the hotspot is on.
 */
#include "ops/hotspot.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "subprocess.h"

namespace lumo {

void toggle_hotspot(const std::filesystem::path& app_folder) {
  ProcessOptions quiet;
  quiet.discard_stdout = true;
  quiet.discard_stderr = true;
  auto run = run_process({(app_folder / "hotspot.sh").string(), "toggle"}, quiet);
  // The fallback runs only when the first script could not be started.
  if (!run) (void)run_process({"./hotspot.sh", "toggle"}, quiet);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

bool hotspot_is_on(const std::filesystem::path& marker) {
  std::error_code ec;
  return std::filesystem::exists(marker, ec);
}

}  // namespace lumo
