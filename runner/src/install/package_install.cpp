#include "install/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "fs/beneath.h"
#include "install/app_versions.h"
#include "install/package_reader.h"
#include "posix/errno_text.h"
#include "stop_programs.h"
#include "subprocess.h"
#include "unicode_case.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Both programs, ended before launch.sh starts them again.
const std::vector<std::string> kRelaunchStops = {"lumo-file-native", "lumo-file-native64",
                                                 "lumo-file-runner", "lumo-file-runner64"};

// The file app's programs, removed before its own package is unpacked over them.
constexpr const char* kProgramFiles[] = {"lumo-file-runner64", "lumo-file-runner32",
                                         "lumo-file-runner",   "lumo-file-native64",
                                         "lumo-file-native32", "lumo-file-native"};

std::string lower(std::string_view text) {
  return to_lower_full(text);
}

// The named components of `path` below `root`, or nothing when it does not lie below it.
std::optional<std::vector<std::string>> components_below(const fs::path& path,
                                                         const fs::path& root) {
  if (!lexically_within(root, path)) return std::nullopt;
  std::vector<std::string> parts;
  for (const fs::path& part : path.lexically_normal().lexically_relative(root.lexically_normal())) {
    const std::string text = part.string();
    if (!text.empty() && text != ".") parts.push_back(text);
  }
  return parts;
}

void remove_program_files(int destination_fd) {
  const UniqueFd bin(
      ::openat(destination_fd, "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bin.valid()) return;
  for (const char* name : kProgramFiles) (void)::unlinkat(bin.get(), name, 0);
}

bool run_unzip(const fs::path& zip, const fs::path& destination) {
  ProcessOptions options;
  options.discard_stdout = true;
  options.discard_stderr = true;
  const auto ran = run_process({"unzip", "-o", zip.string(), "-d", destination.string()}, options);
  return ran && ran->success();
}

void make_executable(const fs::path& destination) {
  ProcessOptions options;
  options.discard_stdout = true;
  options.discard_stderr = true;
  (void)run_process({"chmod", "-R", "+x", destination.string()}, options);
}

void relaunch_after_self_update(const fs::path& destination) {
  const fs::path launch = destination / "launch.sh";
  struct stat st {};
  if (::stat(launch.c_str(), &st) != 0) return;
  (void)spawn_detached({"/bin/sh", "-c", relaunch_line(launch)});
}

}  // namespace

std::string file_stem_text(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string relaunch_line(const fs::path& launch_script) {
  std::string kill = "killall -9";
  for (const std::string& name : programs_to_stop(kRelaunchStops)) kill += " " + shell_quote(name);
  return "sleep 2 && " + kill + " 2>/dev/null; " + shell_quote(launch_script.string()) + " &";
}

Result<fs::path> install_zip(const fs::path& zip, const fs::path& destination,
                             const fs::path& storage_root) {
  struct stat zip_stat {};
  if (::stat(zip.c_str(), &zip_stat) != 0) return make_error(kZipMissingText);
  const auto below = components_below(destination, storage_root);
  if (!below) return make_error(kUnzipFailedText);
  // The archive is checked against what is already there; a destination that does not exist yet
  // is made only once the archive passed, so a refused one leaves nothing behind.
  auto existing = open_beneath(storage_root, *below, LinkRule::InsideRoot, false);
  if (!existing && existing.error().code != ENOENT) return make_error(kUnzipFailedText);
  std::string name = lower(fs::path(zip).stem().string());
  if (name.empty()) name = "app";
  const bool app_package =
      lexically_within(storage_root / "Apps", destination) || name.starts_with("lumo-");
  const bool self_update = app_package && name == "lumo-file";

  // Nothing is written unless the whole archive passes: a refused entry would otherwise be
  // unpacked by unzip with its own, weaker rules, and a damaged self-update would leave the file
  // app without programs.
  if (!check_package(zip, existing ? existing->get() : -1, self_update))
    return make_error(kUnzipFailedText);
  const auto destination_fd = existing
                                  ? std::move(existing)
                                  : open_beneath(storage_root, *below, LinkRule::InsideRoot, true);
  if (!destination_fd) return make_error(kUnzipFailedText);

  if (self_update) remove_program_files(destination_fd->get());
  if (!run_unzip(zip, destination)) {
    if (!extract_package(zip, destination)) return make_error(kUnzipFailedText);
  }
  if (app_package) {
    make_executable(destination);
    if (self_update) relaunch_after_self_update(destination);
  }
  return destination;
}

bool install_app_zip(const fs::path& zip, const fs::path& target, const fs::path& storage_root,
                     std::string_view zip_name) {
  const std::string stem = file_stem_text(zip_name);
  const std::string lower_stem = lower(stem);
  const fs::path apps = storage_root / "Apps";
  const bool app_package = lower(zip_name).starts_with("lumo-") || lexically_within(apps, target);

  bool has_apps_root = false;
  bool has_own_top = false;
  if (const auto names = package_entry_names(zip)) {
    for (const std::string& entry : *names) {
      if (entry.starts_with("Apps/") || entry.starts_with("apps/")) has_apps_root = true;
      if (lower(entry).starts_with(lower_stem + "/")) has_own_top = true;
    }
  }
  fs::path destination;
  if (has_apps_root) {
    destination = storage_root;
  } else if (!app_package) {
    destination = target;
  } else {
    destination = has_own_top ? apps : apps / stem;
  }
  const auto unpacked = install_zip(zip, destination, storage_root);
  if (unpacked && app_package)
    write_app_version_file(apps / stem, stem, storage_root, std::nullopt);
  return unpacked.ok();
}

}  // namespace lumo
