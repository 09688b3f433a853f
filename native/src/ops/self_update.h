// The explorer replacing its own installation with the catalog's package: download over HTTPS,
// a test of the whole package, and only then the unpacking over the install folder, each file
// under a temporary name renamed into place. A package that fails anywhere before the unpacking
// changes nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device_paths.h"
#include "fs/disk.h"
#include "result.h"

namespace lumo {

struct SelfUpdateRequest {
  std::string download_url;
  std::filesystem::path package_path;    // the download, deleted before and after a run
  std::filesystem::path install_folder;  // where the package is unpacked
  // The storage root: an install folder on it is reached beneath the root's handle, never through
  // a link out of it (see OpFolders). Empty: reached by its own path.
  std::filesystem::path root{};
  // Every write, flush, close, rename and folder creation of the unpacking goes through this disk.
  Disk* disk = &real_disk();
};

// Progress steps: a message (Vietnamese only) and a percentage.
using UpdateProgress = std::function<void(std::string_view message, unsigned percent)>;

// <temporary folder>/lumo-file-update.zip.
std::filesystem::path update_package_path(const DevicePaths& device);

// The app folder when it exists, else the working folder, else ".".
std::filesystem::path choose_install_folder(const DevicePaths& device);

// Where a stored name goes below the install folder: the name's components with "." dropped and
// each ".." cancelling one before it, then without a leading "Apps/lumo-file" or "lumo-file"
// (whole components). Nothing for a name to skip: a NUL byte, a leading "/", ".." climbing above
// the start, or nothing left.
std::optional<std::string> update_entry_target(std::string_view stored_name);

// 55 + trunc(i / n * 35), computed in single precision.
unsigned unpack_percent(std::size_t index, std::size_t count);

// Download, test, unpack and chmod. On success the caller shows the end and calls
// restart_after_update; the error is the text shown after "Lỗi cập nhật: ".
Status install_update_package(const SelfUpdateRequest& request, const UpdateProgress& progress);

// Stops the web runner's processes, waits 1.5 s and ends the process at once with status 42, on
// which launch.sh starts the app again.
[[noreturn]] void restart_after_update();

}  // namespace lumo
