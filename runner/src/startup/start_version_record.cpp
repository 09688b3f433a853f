/*
 * Creates the file app's version.json at start-up, only when the app folder exists and nothing
 * sits at the file's name, not even a dangling link.
 */
#include "startup/start_version_record.h"

#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>
#include "posix/write_all.h"
#include "unique_fd.h"
#include "version.h"

namespace lumo {

void write_start_version_record(const std::filesystem::path& storage_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = storage_root / "Apps" / std::string(kAppId);
  if (!fs::exists(folder, ec)) return;
  fs::path file = folder / "version.json";
  // symlink_status catches a link whose target is missing, which exists(file) alone would report
  // as absent.
  if (fs::exists(fs::symlink_status(file, ec)) || fs::exists(file, ec)) return;
  std::string text = std::string("{\"id\":\"") + std::string(kAppId) + "\",\"version\":\"" +
                     std::string(kAppVersion) + "\"}\n";
  // O_EXCL: a file that appeared meanwhile is left as it is.
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  (void)write_all(fd.get(), text);
}

}  // namespace lumo
