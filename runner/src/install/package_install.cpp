#include "install/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "fs/beneath.h"
#include "fs/make_executable.h"
#include "posix/errno_text.h"
#include "stop_programs.h"
#include "store/app_versions.h"
#include "subprocess.h"
#include "unicode_case.h"
#include "zip/zip_archive.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Both programs, ended before launch.sh starts them again.
const std::vector<std::string> kRelaunchStops = {"lumo-file-native", "lumo-file-native64",
                                                 "lumo-file-runner", "lumo-file-runner64"};

// The file app's programs.
constexpr const char* kProgramFiles[] = {"lumo-file-runner64", "lumo-file-runner32",
                                         "lumo-file-runner",   "lumo-file-native64",
                                         "lumo-file-native32", "lumo-file-native"};

std::string lower(std::string_view text) {
  return to_lower_full(text);
}

void relaunch_after_self_update(const fs::path& destination) {
  const fs::path launch = destination / "launch.sh";
  struct stat st {};
  if (::stat(launch.c_str(), &st) != 0) return;
  (void)spawn_detached({"/bin/sh", "-c", relaunch_line(launch)});
}

// After the file app's own package is in place: its programs that the package did not bring are
// removed, so no program of an older build is left beside the new ones.
void remove_stale_program_files(int destination_fd, const ZipArchive& archive) {
  const UniqueFd bin(
      ::openat(destination_fd, "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bin.valid()) return;
  std::set<std::string> brought;
  const ZipStatus listed = archive.for_each_entry([&brought](const ZipEntry& e) {
    const auto path = confined_entry_path(e.name);
    if (path && path->starts_with("bin/")) brought.insert(path->substr(4));
    return true;
  });
  if (!listed) return;  // nothing is removed on a guess
  for (const char* name : kProgramFiles) {
    if (brought.count(name) == 0) (void)::unlinkat(bin.get(), name, 0);
  }
}

Error unpack_error(const ZipFailure& failure) {
  return make_error(std::string(kUnzipFailedText) + ": " + zip_failure_vietnamese(failure),
                    failure.code);
}

Result<fs::path> unpack_package(const ZipArchive& archive, const fs::path& zip,
                                const fs::path& destination, const fs::path& storage_root,
                                Disk& disk) {
  const auto below = names_below(storage_root, destination);
  if (!below)
    return unpack_error(zip_failure(ZipFault::unsafe_entry, "", "destination outside the card"));
  const UniqueFd root(::open(storage_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto start = root.valid() ? open_existing_beneath(root.get(), *below, LinkRule::InsideRoot)
                            : Result<ExistingPart>(errno_error(errno));
  if (!start)
    return unpack_error(
        zip_failure(ZipFault::write_failed, "", start.error().message, start.error().code));
  std::string name = lower(fs::path(zip).stem().string());
  if (name.empty()) name = "app";
  const bool app_package =
      lexically_within(storage_root / "Apps", destination) || name.starts_with("lumo-");
  const bool self_update = app_package && name == "lumo-file";

  // Every file is written under a temporary name and renamed into place only once the whole
  // archive was read back whole, so a damaged or refused package, a full card or a kill leaves
  // the installed files as they were; the programs are flushed before they replace the old ones.
  ZipExtractOptions options;
  options.sync_files = app_package;
  options.disk = &disk;
  if (ZipStatus unpacked = archive.extract_into(start->folder.get(), start->missing, options);
      !unpacked)
    return unpack_error(unpacked.failure());

  if (app_package) {
    // The folder just unpacked into, from the same handle and through no link: a destination
    // swapped for a link meanwhile is not followed.
    if (auto placed = open_beneath(start->folder.get(), start->missing, LinkRule::Never, false)) {
      (void)make_tree_executable_at(placed->get());
      if (self_update) remove_stale_program_files(placed->get(), archive);
    }
    if (self_update) relaunch_after_self_update(destination);
  }
  return destination;
}

Result<ZipArchive> open_package(const fs::path& zip) {
  struct stat zip_stat {};
  if (::stat(zip.c_str(), &zip_stat) != 0) return make_error(kZipMissingText);
  ZipFailure failure;
  auto archive = ZipArchive::open(zip, &failure);
  if (!archive) return unpack_error(failure);
  return archive;
}

}  // namespace

std::string file_stem_text(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string relaunch_line(const fs::path& launch_script) {
  return "sleep 2 && " + kill_line(programs_to_stop(kRelaunchStops)) + "; " +
         shell_quote(launch_script.string()) + " &";
}

Result<fs::path> install_zip(const fs::path& zip, const fs::path& destination,
                             const fs::path& storage_root, Disk& disk) {
  auto archive = open_package(zip);
  if (!archive) return archive.error();
  return unpack_package(*archive, zip, destination, storage_root, disk);
}

Result<fs::path> install_app_zip(const fs::path& zip, const fs::path& target,
                                 const fs::path& storage_root, std::string_view zip_name,
                                 Disk& disk) {
  const std::string stem = file_stem_text(zip_name);
  const std::string lower_stem = lower(stem);
  const fs::path apps = storage_root / "Apps";
  const bool app_package = lower(zip_name).starts_with("lumo-") || lexically_within(apps, target);

  bool has_apps_root = false;
  bool has_own_top = false;
  auto archive = open_package(zip);
  if (!archive) return archive.error();
  const ZipStatus listed = archive->for_each_entry([&](const ZipEntry& item) {
    const std::string& entry = item.name;
    if (entry.starts_with("Apps/") || entry.starts_with("apps/")) has_apps_root = true;
    if (lower(entry).starts_with(lower_stem + "/")) has_own_top = true;
    return true;
  });
  if (!listed) return unpack_error(listed.failure());
  fs::path destination;
  if (has_apps_root) {
    destination = storage_root;
  } else if (!app_package) {
    destination = target;
  } else {
    destination = has_own_top ? apps : apps / stem;
  }
  auto unpacked = unpack_package(*archive, zip, destination, storage_root, disk);
  if (unpacked && app_package)
    write_app_version_file(apps / stem, stem, storage_root, std::nullopt);
  return unpacked;
}

}  // namespace lumo
